#include <gtest/gtest.h>

#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

TEST(ServiceFrame, RefusesForeignHostAndMissingSecret) {
  TestService ts;
  auto plain = ts.client(false);

  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"evil.example:80", false},
      {"127.0.0.1", false},  // no port: not our address
      {"localhost.evil.example", false},
  };
  for (const auto& c : cases) {
    auto res = plain->Get("/docs", {{"Host", c.host}});
    ASSERT_TRUE(res) << c.host;
    EXPECT_EQ(res->status, 403) << c.host;
  }
  for (std::string host : {"127.0.0.1:", "localhost:", "[::1]:"}) {
    auto res = plain->Get("/docs", {{"Host", host + std::to_string(ts.port())}});
    ASSERT_TRUE(res) << host;
    EXPECT_NE(res->status, 403) << host;
  }

  auto res = plain->Post("/clear", R"({"token": "x"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(json::parse(res->body), json::parse(R"({"error": "Forbidden"})"));
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
}

// A refused request reaches no route: nothing is made, added or removed.
TEST(ServiceFrame, RefusedRequestsChangeNothing) {
  TestService ts;
  auto added = ts.upload({{"a.pdf", make_text_pdf(1)}});
  ASSERT_EQ(added.status, 200) << added.text;
  const std::string token = added.body["token"];

  httplib::MultipartFormDataItems upload = {{"token", token, "", ""},
                                            {"files", make_text_pdf(1), "b.pdf", "application/pdf"}};
  const std::string clear = R"({"token": ")" + token + R"("})";
  auto plain = ts.client(false);
  auto with_secret = ts.client(true);
  const std::string foreign = "evil.example:" + std::to_string(ts.port());
  std::vector<std::pair<const char*, httplib::Result>> refused;
  refused.emplace_back("upload without secret", plain->Post("/upload", upload));
  refused.emplace_back("clear without secret", plain->Post("/clear", clear, "application/json"));
  refused.emplace_back("clear with a wrong secret",
                       plain->Post("/clear", {{"X-Quillmark-Token", std::string(64, '0')}}, clear, "application/json"));
  refused.emplace_back("clear from a foreign host",
                       with_secret->Post("/clear", {{"Host", foreign}}, clear, "application/json"));
  refused.emplace_back("new session without secret",
                       plain->Post("/upload", httplib::MultipartFormDataItems{{"token", "made-by-a-page", "", ""}}));
  for (auto& [what, res] : refused) {
    ASSERT_TRUE(res) << what;
    EXPECT_EQ(res->status, 403) << what;
    EXPECT_EQ(json::parse(res->body), json::parse(R"({"error": "Forbidden"})")) << what;
  }
  EXPECT_EQ(ts.service().sessions().snapshot(token)->size(), 1u);
  EXPECT_FALSE(ts.service().sessions().exists("made-by-a-page"));
}

TEST(ServiceFrame, DocsWithoutTheManualAnswersTheReinstallText) {
  TempDir bundle;  // and the test program's folder holds no docs.html either
  service::ServiceConfig config;
  config.bundle_dir = bundle.path();
  TestService ts(config);
  auto res = ts.client()->Get("/docs");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "Documentation not found. Please reinstall Quillmark.");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

TEST(ServiceFrame, MainPageCarriesTheSecretAndShowsSetupWithoutBaseFolder) {
  TestService ts;
  auto page = ts.get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.text.find("<meta name=\"quillmark-token\" content=\"" + ts.service().secret() + "\">"),
            std::string::npos);
  EXPECT_NE(page.text.find("1.98.28"), std::string::npos);
}

TEST(ServiceFrame, BrandRefusesPathsOutsideItsFolder) {
  TestService ts;
  for (const char* path : {"/brand/../CMakeLists.txt", "/brand/%2e%2e/CMakeLists.txt",
                           "/brand//etc/passwd", "/brand/missing.png"}) {
    EXPECT_EQ(ts.get(path).status, 404) << path;
  }
}

}  // namespace
}  // namespace quillmark::testing
