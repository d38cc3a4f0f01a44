// The checks an outside PDF passes before anything reads it whole. The PDF library walks
// page trees and object graphs recursively and decodes object streams into memory, so a
// small hostile file could overflow a stack or take gigabytes; these checks walk the same
// structures without recursion and decode streams through a counter that stops at a limit,
// and refuse what no real document needs.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

class QPDF;

namespace quillmark::assembly {

// Deepest page tree, and deepest chain of objects under one page, that a document may have.
inline constexpr int MAX_PDF_NESTING = 1000;
// Pages of one document.
inline constexpr long long MAX_DOCUMENT_PAGES = 100000;
// Pages of one report, front pages and duplex blanks included.
inline constexpr long long MAX_REPORT_PAGES = 250000;
// Decoded bytes of one object stream (the library holds it whole), of any other stream, and
// of every stream of one document together. The fuzz build takes a 256th of each: the paths
// are the same, and a mutated compression bomb no longer inflates gigabytes per run.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr int STREAM_LIMIT_SHIFT = 8;
#else
inline constexpr int STREAM_LIMIT_SHIFT = 0;
#endif
inline constexpr size_t MAX_OBJECT_STREAM_BYTES = (size_t{64} << 20) >> STREAM_LIMIT_SHIFT;
inline constexpr size_t MAX_STREAM_BYTES = (size_t{256} << 20) >> STREAM_LIMIT_SHIFT;
inline constexpr size_t MAX_DOCUMENT_STREAM_BYTES = (size_t{2} << 30) >> STREAM_LIMIT_SHIFT;

// A document refused by a check; its text is the sentence that follows "{name}: ".
class UnsafePdf : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* NESTED_TOO_DEEPLY = "the PDF is nested too deeply to be read safely.";
inline constexpr const char* NO_PAGES = "the PDF has no pages.";

// How much of the document to check.
enum class PdfCheck {
  structure,   // object streams, the page tree, the objects under each page
  everything,  // and that it has a page, each page's media box and /Parent chain, and every
               // stream's decoded size
};

// Throws UnsafePdf when the opened document fails a check, or what QPDF throws for a
// document it cannot read. Runs before the first getAllPages() or object walk.
void check_untrusted_pdf(QPDF& pdf, PdfCheck check = PdfCheck::everything);

}  // namespace quillmark::assembly
