/*
 * Puts the byte buffer and the QPDF that reads it in one shared object, then hands out a pointer
 * to the QPDF alone.
 */
#include "assembly/pdf_open.h"

namespace quillmark::assembly {

namespace {

struct OpenedPdf {
  // Declared before pdf, so it is destroyed after it.
  std::shared_ptr<const std::string> bytes;
  QPDF pdf;
};

}  // namespace

std::shared_ptr<QPDF> open_pdf(std::shared_ptr<const std::string> bytes, const std::string& description,
                               const std::string& password) {
  auto opened = std::make_shared<OpenedPdf>();
  opened->bytes = std::move(bytes);
  opened->pdf.setSuppressWarnings(true);
  opened->pdf.processMemoryFile(description.c_str(), opened->bytes->data(), opened->bytes->size(),
                                password.empty() ? nullptr : password.c_str());
  // Aliasing pointer: it owns the whole OpenedPdf, buffer included.
  return std::shared_ptr<QPDF>(opened, &opened->pdf);
}

}  // namespace quillmark::assembly
