/*
 * Makes small PDFs in memory with QPDF and reads PDFs back with QPDF or MuPDF, passing whole
 * documents around as byte strings. make_pdf builds a document and hands it to save_pdf for the
 * bytes; make_text_pdf only prepares pages for make_pdf. The readers open the bytes afresh on each
 * call and keep nothing afterwards. Those built on MuPDF hold its objects in MuDoc and turn the
 * errors caught in their fz_try blocks into std::runtime_error.
 */
#include "tests/support/pdf_fixtures.h"

#include <memory>
#include <stdexcept>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

extern "C" {
#include <mupdf/fitz.h>
}

namespace quillmark::testing {

// Builds each page as a plain dictionary, in the order given; an empty list gives a document
// without pages.
std::string make_pdf(const std::vector<PageSpec>& pages, const std::string& info_title) {
  QPDF pdf;
  pdf.emptyPDF();
  // One indirect font object serves the whole document; the pages' resources only refer to it as
  // /F1.
  QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  QPDFPageDocumentHelper helper(pdf);
  for (const auto& want : pages) {
    std::string content;
    if (!want.text.empty()) {
      std::string escaped;
      for (char c : want.text) {
        // Parentheses and the backslash have a meaning inside a PDF string, so a(b) is written as
        // a\(b\). Other bytes pass unchanged and are read by the font's WinAnsiEncoding.
        if (c == '(' || c == ')' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
      }
      content = "BT /F1 24 Tf 72 72 Td (" + escaped + ") Tj ET\n";
    }
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    // Sizes are rounded to three decimals: a width of 595.2756 is written as 595.276.
    page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                     QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                     QPDFObjectHandle::newReal(want.width, 3),
                                     QPDFObjectHandle::newReal(want.height, 3)}));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", font);
    resources.replaceKey("/Font", fonts);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    // An explicit 0 is written too; only nullopt leaves the key out.
    if (want.rotate) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(*want.rotate));
    helper.addPage(QPDFPageObjectHelper(page), false);
  }
  if (!info_title.empty()) {
    QPDFObjectHandle info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    // Takes UTF-8 and encodes it as a PDF text string, so titles beyond ASCII survive.
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(info_title));
    pdf.getTrailer().replaceKey("/Info", info);
  }
  return save_pdf(pdf);
}

std::string save_pdf(QPDF& pdf) {
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  // QPDF otherwise mixes the current time into the /ID, and two saves of one document would
  // differ.
  writer.setStaticID(true);
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  // The length is given because a PDF may hold zero bytes, where a C string would end.
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string make_text_pdf(int pages, const std::string& label) {
  std::vector<PageSpec> layouts;
  for (int i = 1; i <= pages; ++i)
    layouts.push_back({612, 792, std::nullopt, label + " page " + std::to_string(i)});
  return make_pdf(layouts);
}

// QPDF reads from the caller's bytes without copying them, so they must outlive q. It also repairs
// some damage while opening, so a count does not prove that the file was sound.
int pdf_page_count(const std::string& pdf, const std::string& password) {
  QPDF q;
  q.processMemoryFile("fixture", pdf.data(), pdf.size(), password.empty() ? nullptr : password.c_str());
  return static_cast<int>(QPDFPageDocumentHelper(q).getAllPages().size());
}

// Finds images by the resources of each page and of the forms directly on it; forms nested inside
// forms are not searched. An image used on two pages is listed twice.
std::vector<std::pair<int, int>> pdf_image_sizes(const std::string& pdf) {
  QPDF q;
  q.processMemoryFile("fixture", pdf.data(), pdf.size());
  std::vector<std::pair<int, int>> sizes;
  auto add = [&sizes](QPDFPageObjectHelper drawn) {
    for (auto& [name, image] : drawn.getImages()) {
      QPDFObjectHandle dict = image.getDict();
      sizes.emplace_back(dict.getKey("/Width").getIntValueAsInt(), dict.getKey("/Height").getIntValueAsInt());
    }
  };
  for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
    add(page);
    for (auto& [name, form] : page.getFormXObjects()) add(QPDFPageObjectHelper(form));
  }
  return sizes;
}

namespace {

// One MuPDF context and document for the duration of a call.
struct MuDoc {
  // Null until opened, so that release() works after a constructor that stopped halfway: MuPDF's
  // drop functions ignore null.
  fz_context* ctx = nullptr;
  fz_document* doc = nullptr;
  fz_buffer* buf = nullptr;
  fz_stream* stream = nullptr;

  MuDoc(const std::string& pdf, const std::string& password) {
    ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) throw std::runtime_error("no MuPDF context");
    fz_try(ctx) {
      fz_register_document_handlers(ctx);
      // MuPDF gets its own copy, so the string need not outlive this object.
      buf =
          fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size());
      stream = fz_open_buffer(ctx, buf);
      doc = fz_open_document_with_stream(ctx, "application/pdf", stream);
      // The password is tried only when the document asks for one; otherwise whatever was passed
      // is ignored.
      if (fz_needs_password(ctx, doc) && !fz_authenticate_password(ctx, doc, password.c_str())) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "wrong password");
      }
    }
    fz_catch(ctx) {
      // The message lives in the context, so it is copied before release() drops it. The
      // destructor does not run when a constructor throws, hence the explicit call.
      std::string message = fz_caught_message(ctx);
      release();
      throw std::runtime_error("MuPDF: " + message);
    }
  }
  ~MuDoc() { release(); }
  void release() {
    // The context goes last, since the other drops need it; clearing it makes a second call do
    // nothing.
    if (!ctx) return;
    fz_drop_document(ctx, doc);
    fz_drop_stream(ctx, stream);
    fz_drop_buffer(ctx, buf);
    fz_drop_context(ctx);
    ctx = nullptr;
  }
};

}  // namespace

static std::string page_text(fz_context* ctx, fz_document* doc, const int index) {
  fz_stext_page* text = nullptr;
  fz_buffer* out = nullptr;
  std::string page_text;
  // Both are changed inside fz_try and read after a possible longjmp; without fz_var their values
  // could be lost and the drops below would miss them.
  fz_var(text);
  fz_var(out);
  fz_try(ctx) {
    fz_page* page = fz_load_page(ctx, doc, index);
    // The page is needed only for the extraction, so an inner block drops it on success and
    // failure alike, then passes the error to the outer fz_catch.
    fz_try(ctx) { text = fz_new_stext_page_from_page(ctx, page, nullptr); }
    fz_always(ctx) { fz_drop_page(ctx, page); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    out = fz_new_buffer_from_stext_page(ctx, text);
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, out, &data);
    // Copied here because fz_always drops the buffer before the function returns.
    page_text.assign(reinterpret_cast<char*>(data), len);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, out);
    fz_drop_stext_page(ctx, text);
  }
  fz_catch(ctx) { throw std::runtime_error(std::string("MuPDF: ") + fz_caught_message(ctx)); }
  return page_text;
}

std::vector<std::string> pdf_page_texts(const std::string& pdf, const std::string& password) {
  MuDoc m(pdf, password);
  std::vector<std::string> texts;
  int count = fz_count_pages(m.ctx, m.doc);
  for (int i = 0; i < count; ++i) texts.push_back(page_text(m.ctx, m.doc, i));
  return texts;
}

namespace {

// A page's box as shown; in a function of its own, since MuPDF's error handling jumps.
fz_rect page_bounds(fz_context* ctx, fz_document* doc, int index) {
  fz_rect bounds = fz_empty_rect;
  fz_try(ctx) {
    fz_page* page = fz_load_page(ctx, doc, index);
    bounds = fz_bound_page(ctx, page);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) { throw std::runtime_error(fz_caught_message(ctx)); }
  return bounds;
}

}  // namespace

std::vector<std::pair<double, double>> pdf_page_sizes(const std::string& pdf) {
  MuDoc m(pdf, "");
  std::vector<std::pair<double, double>> sizes;
  const int count = fz_count_pages(m.ctx, m.doc);
  for (int i = 0; i < count; ++i) {
    // The differences give the size wherever the box starts. A 612 by 792 page with /Rotate 90
    // gives (792, 612).
    const fz_rect bounds = page_bounds(m.ctx, m.doc, i);
    sizes.emplace_back(bounds.x1 - bounds.x0, bounds.y1 - bounds.y0);
  }
  return sizes;
}

// Gives one entry per line of text as MuPDF groups it, not one per word; a page without text gives
// an empty list.
std::vector<PlacedText> pdf_page_lines(const std::string& pdf, int index, const std::string& password) {
  MuDoc m(pdf, password);
  std::vector<PlacedText> lines;
  fz_stext_page* text = nullptr;
  fz_var(text);
  fz_try(m.ctx) {
    fz_page* page = fz_load_page(m.ctx, m.doc, index);
    fz_rect bounds = fz_bound_page(m.ctx, page);
    fz_try(m.ctx) { text = fz_new_stext_page_from_page(m.ctx, page, nullptr); }
    fz_always(m.ctx) { fz_drop_page(m.ctx, page); }
    fz_catch(m.ctx) { fz_rethrow(m.ctx); }
    double height = bounds.y1 - bounds.y0;
    for (fz_stext_block* block = text->first_block; block; block = block->next) {
      if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
      for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
        // MuPDF's y grows downwards, so the box is flipped and its lower edge comes from y1: on a
        // page 792 high, y from 700 to 724 becomes 68 to 92.
        PlacedText placed{"", line->bbox.x0, height - line->bbox.y1, line->bbox.x1, height - line->bbox.y0};
        // Text that make_pdf places at 72 on a page 792 high has its origin at 720 here, which
        // gives back 72.
        if (line->first_char) placed.baseline = height - line->first_char->origin.y;
        for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
          char utf8[8];
          // The bytes are not zero-terminated, so the returned count decides how many are
          // appended.
          int n = fz_runetochar(utf8, ch->c);
          placed.text.append(utf8, static_cast<size_t>(n));
        }
        lines.push_back(std::move(placed));
      }
    }
  }
  fz_always(m.ctx) { fz_drop_stext_page(m.ctx, text); }
  fz_catch(m.ctx) { throw std::runtime_error(std::string("MuPDF: ") + fz_caught_message(m.ctx)); }
  return lines;
}

std::vector<unsigned char> render_page_grey(const std::string& pdf, int index, int dpi, int* width,
                                            int* height) {
  MuDoc m(pdf, "");
  std::vector<unsigned char> pixels;
  fz_pixmap* pix = nullptr;
  fz_var(pix);
  fz_try(m.ctx) {
    // PDF units are 1/72 inch: 144 dpi gives a zoom of 2, and a Letter page becomes 1224 by 1584
    // pixels.
    float zoom = static_cast<float>(dpi) / 72.0f;
    // Grey without alpha means one byte per pixel, which the row copy below relies on.
    pix = fz_new_pixmap_from_page_number(m.ctx, m.doc, index, fz_scale(zoom, zoom), fz_device_gray(m.ctx), 0);
    *width = fz_pixmap_width(m.ctx, pix);
    *height = fz_pixmap_height(m.ctx, pix);
    int stride = fz_pixmap_stride(m.ctx, pix);
    unsigned char* samples = fz_pixmap_samples(m.ctx, pix);
    pixels.resize(static_cast<size_t>(*width) * static_cast<size_t>(*height));
    for (int y = 0; y < *height; ++y) {
      // Rows in the pixmap start a stride apart, which may exceed the width; the result is packed,
      // with pixel (x, y) at y * width + x.
      std::copy(samples + y * stride, samples + y * stride + *width, pixels.begin() + y * *width);
    }
  }
  fz_always(m.ctx) { fz_drop_pixmap(m.ctx, pix); }
  fz_catch(m.ctx) { throw std::runtime_error(std::string("MuPDF: ") + fz_caught_message(m.ctx)); }
  return pixels;
}

}  // namespace quillmark::testing
