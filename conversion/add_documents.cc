#include "conversion/add_documents.h"

#include <exception>

#include "conversion/convert.h"
#include "conversion/doc_types.h"
#include "conversion/office_batch.h"

namespace quillmark::conversion {

namespace {

// An empty optional equals neither string, so an unsupported file counts as no Office file.
bool is_office(const std::optional<std::string>& type) { return type == "Word" || type == "Excel"; }

// A file on disk converts in place (its sidecar applies); sent bytes convert from a
// temporary copy, and an uploaded workbook keeps its bytes for a later sheet choice.
AddedDocument convert_candidate(const CandidateFile& file, const std::string& type, OfficeBatch& batch) {
  AddedDocument added{type, {}, std::nullopt, {}};
  if (!file.path.empty()) {
    added.pdf = _convert_to_pdf_bytes(file.path, {}, batch);
    if (type == "Excel") added.sheets = _get_excel_sheet_names(file.path);
    return added;
  }
  std::string raw = file.read();
  added.pdf = _convert_bytes_to_pdf(raw, file.name, {}, batch);
  if (type == "Excel") {
    added.sheets = _get_excel_sheet_names_from_bytes(raw, file.name);
    added.source_bytes = std::move(raw);
  }
  return added;
}

}  // namespace

long long office_file_count(const std::vector<CandidateFile>& files) {
  long long total = 0;
  for (const CandidateFile& file : files) total += is_office(_doc_type(file.name)) ? 1 : 0;
  return total;
}

std::vector<std::string> add_documents(const std::vector<CandidateFile>& files, platform::Office& office,
                                       const AddProgress& progress,
                                       const std::function<void(const CandidateFile&, AddedDocument)>& add) {
  const long long total = office_file_count(files);
  if (progress.begin) progress.begin(total);
  std::vector<std::string> errors;
  OfficeBatch batch(office);  // starts nothing until an Office file needs it
  long long step = 0;
  for (const CandidateFile& file : files) {
    const std::optional<std::string> type = _doc_type(file.name);
    if (!type) {
      errors.push_back(file.name + ": unsupported file type.");
      continue;
    }
    try {
      if (is_office(type)) {
        if (progress.converting) progress.converting(++step, total, file.name);
        add(file, convert_candidate(file, *type, batch));
      } else {
        add(file, AddedDocument{*type, file.read(), std::nullopt, {}});
      }
    } catch (const std::exception& e) {
      errors.push_back(file.name + ": " + e.what());
    }
  }
  return errors;
}

}  // namespace quillmark::conversion
