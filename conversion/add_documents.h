// Adding documents to a report: the one loop behind every request that adds files (an
// upload, a selection in the file dialog). PDFs are taken as they are, Word and Excel files
// are converted in one Office batch for the whole request, and a file that cannot be added
// gets its own error line while the others go on.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conversion/workbooks.h"
#include "platform/office.h"

namespace quillmark::conversion {

// One file a request asks to add. `read` gives its bytes (an upload's part, a chosen file)
// and throws with the reason that goes on the file's error line.
struct CandidateFile {
  std::string name;
  std::string path;  // "" when the bytes were sent (an upload): no file on disk to convert
  std::function<std::string()> read;
};

// What a candidate became.
struct AddedDocument {
  std::string doc_type;  // "PDF", "Word" or "Excel"
  std::string pdf;       // the PDF for the report
  // An uploaded workbook's own bytes, kept for a later conversion with other sheets.
  std::optional<std::string> source_bytes;
  SheetList sheets;  // a workbook's sheet names (empty for other kinds)
};

// How the addition reports itself: once before the first file with the number of Office
// files (each a step), then each Office file as its step starts.
struct AddProgress {
  std::function<void(long long total)> begin;
  std::function<void(long long step, long long total, const std::string& name)> converting;
};

// Adds each candidate in order: `add` receives what it became and may refuse it by
// throwing. Returns the error lines ("{name}: {reason}") of the files not added. Where
// Office is not installed, Word and Excel files get the line that says so.
std::vector<std::string> add_documents(const std::vector<CandidateFile>& files, platform::Office& office,
                                       const AddProgress& progress,
                                       const std::function<void(const CandidateFile&, AddedDocument)>& add);

// How many of the files need Office.
long long office_file_count(const std::vector<CandidateFile>& files);

}  // namespace quillmark::conversion
