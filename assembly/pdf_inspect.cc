/*
 * Opens a PDF held in memory, runs the safety checks on it and reports its page count or its
 * properties. The three public readers go through open_document, so the checks have passed before
 * the page list or the information dictionary is used. Page sizes and other numbers are rounded
 * through printf and then written as short text, which keeps the displayed points and inches
 * consistent with each other.
 */
#include "assembly/pdf_inspect.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "assembly/pdf_open.h"
#include "assembly/pdf_safety.h"
#include "platform/text.h"

namespace quillmark::assembly {

namespace {

// Rounds half to even on the exact binary value, as printf does, so 595.2756 becomes
// 595.3 and 0.125 becomes 0.12.
double round_to(double value, int decimals) {
  char text[512];  // room for the largest double written in full
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return std::strtod(text, nullptr);
}

// A missing dictionary, a missing key and a value that is not a string give the same empty text,
// so one odd entry does not fail the whole inspection. PDF strings are converted to UTF-8 before
// trimming.
std::string info_text(QPDFObjectHandle info, const char* key) {
  if (!info.isDictionary() || !info.hasKey(key)) return "";
  QPDFObjectHandle value = info.getKey(key);
  if (!value.isString()) return "";
  return platform::trim(value.getUTF8Value());
}

std::string first_page_size(QPDFObjectHandle page) {
  QPDFObjectHandle box = QPDFPageObjectHelper(page).getMediaBox();
  if (!box.isRectangle()) return "";
  auto rect = box.getArrayAsRectangle();
  // A rectangle may name any two opposite corners.
  double width = std::fabs(rect.urx - rect.llx), height = std::fabs(rect.ury - rect.lly);
  // Huge coordinates can make a side infinite, which would otherwise be shown as "inf".
  if (!std::isfinite(width) || !std::isfinite(height)) return "";
  return page_size_text(width, height);
}

}  // namespace

// Rounding comes first, then to_chars picks the shortest text for the rounded value: 8.5 at two
// decimals stays "8.5", not "8.50", while 612 comes out as "612" and gets ".0" added.
std::string decimal_text(double value, int decimals) {
  double rounded = round_to(value, decimals);
  // Negative zero compares equal to 0, so this assignment drops its sign; -0.04 at one decimal
  // gets here.
  if (rounded == 0) rounded = 0;  // no "-0.0"
  char text[512];
  auto [end, ec] = std::to_chars(text, text + sizeof text, rounded, std::chars_format::fixed);
  std::string out = ec == std::errc() ? std::string(text, end) : std::to_string(rounded);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

// Inches are worked out from the rounded points, so a reader can recompute them from the text:
// 595.2756 becomes 595.3, and 595.3 / 72 gives 8.27.
std::string page_size_text(double width_pt, double height_pt) {
  double w = round_to(width_pt, 1);
  double h = round_to(height_pt, 1);
  return decimal_text(w / 72, 2) + " \u00d7 " + decimal_text(h / 72, 2) + " in  (" + decimal_text(w, 1) +
         " \u00d7 " + decimal_text(h, 1) + " pt)";
}

namespace {

// The null check comes before open_pdf, and a document that fails the checks leaves as an
// exception, so callers receive only one that passed them.
std::shared_ptr<QPDF> open_document(std::shared_ptr<const std::string> bytes, const std::string& description,
                                    PdfCheck check) {
  if (!bytes) throw std::invalid_argument(description + ": the document has no PDF data");
  std::shared_ptr<QPDF> pdf = open_pdf(std::move(bytes), description);
  check_untrusted_pdf(*pdf, check);
  return pdf;
}

}  // namespace

long long check_document(std::shared_ptr<const std::string> bytes, const std::string& description) {
  // The temporary document lives until the end of this full expression, so the page list is still
  // valid when its size is read.
  return static_cast<long long>(
      open_document(std::move(bytes), description, PdfCheck::everything)->getAllPages().size());
}

long long count_pages(std::shared_ptr<const std::string> bytes, const std::string& description) {
  // The structural level leaves out the decoding of every stream, the /Parent chains and the page
  // sizes, so counting costs less than check_document.
  auto pdf = open_document(std::move(bytes), description, PdfCheck::structure);
  return static_cast<long long>(pdf->getAllPages().size());
}

PdfProperties inspect_pdf(std::shared_ptr<const std::string> bytes, const std::string& description) {
  auto pdf = open_document(std::move(bytes), description, PdfCheck::structure);
  // This refers to the list inside the document, so pdf must outlive its use.
  const std::vector<QPDFObjectHandle>& pages = pdf->getAllPages();
  PdfProperties props;
  props.pages = static_cast<long long>(pages.size());
  props.pdf_version = pdf->getPDFVersion();
  props.page_size = pages.empty() ? "" : first_page_size(pages.front());
  props.encrypted = pdf->isEncrypted();
  // Without /Info this is a null object, and info_text then answers "" for each entry.
  QPDFObjectHandle info = pdf->getTrailer().getKey("/Info");
  props.title = info_text(info, "/Title");
  props.author = info_text(info, "/Author");
  props.subject = info_text(info, "/Subject");
  props.keywords = info_text(info, "/Keywords");
  props.creator = info_text(info, "/Creator");
  props.producer = info_text(info, "/Producer");
  props.created = info_text(info, "/CreationDate");
  props.modified = info_text(info, "/ModDate");
  return props;
}

std::string pdf_failure_detail(const std::exception& failure) {
  // The pointer form of dynamic_cast gives null for other exception types, which fall through to
  // what().
  if (auto* qpdf = dynamic_cast<const QPDFExc*>(&failure)) return qpdf->getMessageDetail();
  return failure.what();
}

}  // namespace quillmark::assembly
