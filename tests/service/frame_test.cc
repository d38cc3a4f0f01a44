#include <gtest/gtest.h>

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
