// Another account on the machine reaches the loopback port like the user's browser does;
// it must get nothing, not even the page that carries the secret.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* OTHER_ACCOUNT = "65534";

// curl's answer: the status it got ("000" for none) and its exit code.
struct CurlOutcome {
  std::string status;
  int exit_code = -1;
};

CurlOutcome curl(const std::vector<std::string>& prefix, TestService& ts, const std::string& method,
                 const std::string& path, const std::string& body = "") {
  std::vector<std::string> argv = prefix;
  const std::string host = "127.0.0.1:" + std::to_string(ts.port());
  argv.insert(argv.end(), {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", "20", "-X", method,
                           "-H", "Host: " + host});
  if (method == "POST") {
    argv.insert(argv.end(), {"-H", std::string(service::TOKEN_HEADER) + ": " + ts.service().secret(), "-H",
                             "Content-Type: application/json", "--data-binary", body});
  }
  argv.push_back("http://" + host + path);
  const platform::ProcessResult run = platform::run_process(argv, 30s);
  return {run.out, run.exit_code};
}

std::vector<std::string> as_other_account() {
  return {"setpriv", "--reuid=" + std::string(OTHER_ACCOUNT), "--regid=" + std::string(OTHER_ACCOUNT),
          "--clear-groups"};
}

// Why a client cannot be started under another account here, or "" when it can.
std::string other_account_unavailable() {
  if (::geteuid() != 0) return "the tests do not run as root, so no client can run as another account";
  const platform::ProcessResult probe = platform::run_process(
      [] {
        auto argv = as_other_account();
        argv.insert(argv.end(), {"curl", "--version"});
        return argv;
      }(),
      10s);
  if (!probe.started || probe.exit_code != 0) return "setpriv or curl cannot run a client as uid 65534";
  return "";
}

TEST(OtherAccount, GetsNoAnswerForThePageAGetWithDataOrAPost) {
  const std::string unavailable = other_account_unavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  TestService ts;
  struct Case {
    const char* method;
    const char* path;
    const char* body;
  } cases[] = {
      {"GET", "/", ""},
      {"GET", "/list-sets", ""},
      {"GET", "/archive-list", ""},
      {"POST", "/cancel-generation", R"({"token": "t"})"},
  };
  for (const Case& c : cases) {
    const CurlOutcome theirs = curl(as_other_account(), ts, c.method, c.path, c.body);
    EXPECT_EQ(theirs.status, "000") << c.method << " " << c.path;
    EXPECT_NE(theirs.exit_code, 0) << c.method << " " << c.path;
    // The user's own account is served the same request.
    const CurlOutcome own = curl({}, ts, c.method, c.path, c.body);
    EXPECT_EQ(own.status, "200") << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace quillmark::testing
