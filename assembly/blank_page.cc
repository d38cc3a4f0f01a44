/*
 * Draws a single empty page of the given size with libharu and returns the PDF as bytes, throwing
 * when the drawing fails.
 */
#include "assembly/blank_page.h"

#include <memory>
#include <stdexcept>

#include <hpdf.h>

namespace quillmark::assembly {

namespace {

// Failures are read from the return values and the stream size below, so nothing is recorded here.
void on_hpdf_error(HPDF_STATUS, HPDF_STATUS, void*) {}

}  // namespace

std::string _make_blank_page(double width, double height) {
  std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, decltype(&HPDF_Free)> doc(HPDF_New(on_hpdf_error, nullptr),
                                                                             &HPDF_Free);
  if (!doc) throw std::runtime_error("blank page: cannot start the drawing library");
  HPDF_Page page = HPDF_AddPage(doc.get());
  if (!page || HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(width)) != HPDF_OK ||
      HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(height)) != HPDF_OK ||
      HPDF_SaveToStream(doc.get()) != HPDF_OK) {
    throw std::runtime_error("blank page: drawing failed");
  }
  std::string out(HPDF_GetStreamSize(doc.get()), '\0');
  HPDF_UINT32 size = static_cast<HPDF_UINT32>(out.size());
  // A status other than HPDF_OK is not a failure by itself: what counts then is whether size, set
  // to the bytes read, still equals the full length.
  if (HPDF_ReadFromStream(doc.get(), reinterpret_cast<HPDF_BYTE*>(out.data()), &size) != HPDF_OK &&
      size != out.size()) {
    throw std::runtime_error("blank page: cannot read the drawn page");
  }
  out.resize(size);
  return out;
}

}  // namespace quillmark::assembly
