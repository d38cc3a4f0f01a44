// What the service tells the user about one document's PDF: its page count, version,
// first page size, encryption and document information entries.
#pragma once

#include <exception>
#include <memory>
#include <string>

namespace quillmark::assembly {

struct PdfProperties {
  long long pages = 0;
  std::string pdf_version;  // "1.7"
  std::string page_size;    // page_size_text of the first page's MediaBox; "" without pages
  bool encrypted = false;
  // The information dictionary entries, trimmed; "" when absent or not text. Dates stay
  // in the PDF's own form (D:20240101120000Z).
  std::string title, author, subject, keywords, creator, producer, created, modified;
};

// All three throw what open_pdf throws (QPDFExc naming `description`) when the bytes do not
// open as a PDF or its page tree cannot be read, and UnsafePdf (pdf_safety.h) for a document
// refused by the checks: check_document runs all of them, for a document being added, the
// others the structural ones. They recurse as deep as the checks allow: call them on a
// platform::run_with_stack thread. check_document answers the page count it walked, so that
// a document just checked need not be parsed again to be counted.
long long check_document(std::shared_ptr<const std::string> bytes, const std::string& description);
long long count_pages(std::shared_ptr<const std::string> bytes, const std::string& description);
PdfProperties inspect_pdf(std::shared_ptr<const std::string> bytes, const std::string& description);

// "{wi} × {hi} in  ({w} × {h} pt)": points rounded to 1 decimal, inches (from the rounded
// points) to 2, each number in dec_text form. Letter: "8.5 × 11.0 in  (612.0 × 792.0 pt)".
std::string page_size_text(double width_pt, double height_pt);

// A number rounded to `decimals` places as the shortest text that reads back as the
// rounded value, always with at least one decimal digit: 612 -> "612.0", 8.268 -> "8.27".
std::string decimal_text(double value, int decimals);

// The failure's message without the file name and offset QPDF puts in front of it, for
// lines that already begin with the document's name.
std::string pdf_failure_detail(const std::exception& failure);

}  // namespace quillmark::assembly
