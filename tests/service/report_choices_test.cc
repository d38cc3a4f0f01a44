// The routes that build, count, preview or name a report read its choices with one reader:
// the same malformed member gets the same status and message from each, and the same
// naming members the same name.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_desktop.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

// Gives each test a session with one valid document, so that the malformed member is all that is
// wrong with a request. The desktop is a fake that records what is opened.
class ReportChoices : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.env().set_desktop(desktop_);
    service::DocumentRecord record;
    record.id = "a";
    record.name = "a.pdf";
    record.original_name = record.name;
    record.doc_type = "PDF";
    record.title = "Minutes";
    record.bytes = service::make_bytes(make_text_pdf(2, "A"));
    service_.service().sessions().append(token_, record);
  }

  TempDir temp_;
  // Members are built in the order they are declared, so TEMP already points at the test's own
  // folder when the service below is constructed. Keep this line between the two.
  ScopedEnv temp_env_{"TEMP", temp_.path().string()};
  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  TestService service_;
  std::string token_ = "3f1c2a9e-0000-4000-8000-0000000000c1";
};

// Sends each malformed member to four routes and expects one status and one message from all of
// them. A member added to the shared reader needs a row here, and a route that starts to read
// these choices needs a place in the route list.
TEST_F(ReportChoices, EveryReportRouteRefusesAMalformedMemberAlike) {
  struct Case {
    // Holds only the members under test; the token is added for each request.
    json members;
    int status;
    std::string error;
  };
  // The status depends on where a member sits as well as on its value: report_period inside
  // options fails with 500, the same name at the top of the body with 400. Messages name the exact
  // place, such as lines[0] font_size, and quote the value as JSON.
  const Case cases[] = {
      // The title block and the options fail as a build of them would.
      {{{"title_config", "Board"}}, 500, "title_config must be an object"},
      {{{"title_config", {{"logo_size", "half"}}}},
       500,
       "title_config logo_size: \"half\" is not a whole number"},
      {{{"title_config", {{"lines", {{{"text", "T"}, {"font_size", "big"}}}}}}},
       500,
       "title_config lines[0] font_size: \"big\" is not a whole number"},
      {{{"options", {{"pg_format", 5}}}}, 500, "Invalid value for option pg_format: 5"},
      {{{"options", {{"report_period", false}}}}, 500, "Invalid value for option report_period: false"},
      {{{"options", json::array()}}, 500, "options must be an object"},
      // The per-document choices and the item list are the request's own faults.
      {{{"section_headings", {{"id", 5}}}}, 400, "'section_headings' entry 'id' must be text."},
      {{{"section_headings", "Finance"}}, 400, "section_headings must be an object"},
      {{{"item_order", {{"id", "a"}}}}, 400, "item_order must be a list"},
      {{{"page_selections", {{"a", 3}}}}, 400, "'page_selections' entry 'a' must be text."},
      {{{"page_selections", json::array()}}, 400, "page_selections must be an object"},
      {{{"included_ids", "a"}}, 400, "included_ids must be a list"},
      {{{"logo_on_pages", true}}, 400, "logo_on_pages must be an object"},
      {{{"set_name", 7}}, 400, "'set_name' must be text."},
      {{{"report_period", 3}}, 400, "'report_period' must be text."},
  };
  for (const char* route : {"/generate", "/index-page-count", "/preview-index", "/publish-target"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route) + " " + c.members.dump());
      // A copy, since the same case is sent again to the next route.
      json body = c.members;
      body["token"] = token_;
      const auto answer = service_.post_json(route, body);
      EXPECT_EQ(answer.status, c.status) << answer.text;
      EXPECT_EQ(answer.body.value("error", ""), c.error);
    }
  }
  // The refused /generate requests must not have got as far as opening a report.
  EXPECT_TRUE(desktop_->opened().empty());
}

// The two routes take the same choices in different forms, one as a JSON body and the other as a
// query string, and must still arrive at one name.
TEST_F(ReportChoices, ThePublishNameAndTheTargetNameAlike) {
  TempDir publish;
  struct Case {
    const char* set_name;
    const char* filename_label;
    const char* report_period;
    bool analysis_only;
  };
  // Covers signs that Windows forbids in file names, such as the colon and the angle brackets,
  // then a set without a name or label, then a name with blanks around it.
  const Case cases[] = {
      {"Board: March", "Q1 <final>", "default", false},
      {"", "", "prior_quarter", false},
      {"  Audit  ", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.set_name) + "|" + c.filename_label + "|" + c.report_period);
    const auto target = service_.post_json("/publish-target", {{"token", token_},
                                                               {"set_name", c.set_name},
                                                               {"filename_label", c.filename_label},
                                                               {"report_period", c.report_period},
                                                               {"analysis_only", c.analysis_only},
                                                               {"publish_path", publish.path().string()}});
    ASSERT_EQ(target.status, 200) << target.text;
    // A query holds text only, so the flag that is a JSON boolean above is sent as "1" or "0".
    httplib::Params params{{"set_name", c.set_name},
                           {"filename_label", c.filename_label},
                           {"report_period", c.report_period},
                           {"analysis_only", c.analysis_only ? "1" : "0"}};
    // The helper encodes the blanks and signs of the values, which would otherwise break the
    // query.
    const auto name = service_.get(httplib::append_query_params("/publish-name", params));
    ASSERT_EQ(name.status, 200) << name.text;
    // The two fallbacks differ on purpose: if both answers lacked a name, equal fallbacks would
    // let the test pass.
    EXPECT_EQ(name.body.value("name", ""), target.body.value("name", "?"));
  }
}

}  // namespace
}  // namespace quillmark::testing
