/*
 * Checks that _doc_type sorts file names into Word, Excel, PDF or no type by their extension
 * alone.
 */
#include <gtest/gtest.h>

#include "conversion/doc_types.h"
#include "conversion/workbooks.h"

namespace quillmark::conversion {
namespace {

TEST(DocTypes, FollowTheExtensionInAnyCase) {
  struct Case {
    const char* name;
    std::optional<std::string> type;
  } cases[] = {
      {"Report.DOCX", "Word"},
      {"data.CSV", "Excel"},
      {"model.xlsm", std::nullopt},
      {"README", std::nullopt},
      {"scan.Pdf", "PDF"},
      {"notes.txt", "Word"},
      {"page.mhtml", "Word"},
      {"budget.ods", "Excel"},
      {"old.xlt", "Excel"},
      {"archive.zip", std::nullopt},
      {"/board.v2/minutes", std::nullopt},
      {"C:\\a.b\\plan.xltx", "Excel"},
      {"trailing.", std::nullopt},
  };
  // Only a dot in the last path component counts, so "/board.v2/minutes" has no type, while the
  // backslash path still gives Excel.
  for (const auto& c : cases) EXPECT_EQ(_doc_type(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace quillmark::conversion
