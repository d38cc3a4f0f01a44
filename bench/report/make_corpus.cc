// Writes the benchmark corpus: deterministic board documents with text, tables, vector
// charts, landscape pages, pages turned by /Rotate 90 and 180, an embedded TrueType font in
// every other document and JPEG photos in every fourth one.
//
//   make_corpus DIR           ->  DIR/small (20 documents x 10 pages), DIR/large (60 x 50)
//   make_corpus --xlarge DIR  ->  DIR/xlarge (240 x 50 = 12,000 pages)
//
// The same bytes on every run: a seeded generator, fixed document dates and IDs.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <hpdf.h>
#include <stb/stb_image_write.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace fs = std::filesystem;

namespace {

// A small, fixed pseudo-random sequence (xorshift), the same on every machine.
struct Random {
  uint64_t state;
  // An xorshift state of zero would stay zero for good, so the + 1 keeps seed 0 usable. The
  // multiplier spreads neighbouring seeds apart: seed 7 starts at 18581050328.
  explicit Random(uint64_t seed) : state(seed * 2654435761u + 1) {}
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // n must be above zero. The remainder is taken unsigned, before narrowing, so the result is in
  // 0..n-1 and never negative.
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

const char* const WORDS[] = {"board",     "revenue",    "quarter",  "budget",   "forecast", "approval",
                             "committee", "risk",       "audit",    "capital",  "margin",   "strategy",
                             "minutes",   "resolution", "director", "variance", "growth",   "reserve",
                             "policy",    "review",     "operating"};

// Takes one number from rng per word, so a change in the word count shifts everything drawn after
// it in the same document.
std::string sentence(Random& rng, int words) {
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i) text += ' ';
    text += WORDS[rng.below(static_cast<int>(sizeof WORDS / sizeof *WORDS))];
  }
  return text;
}

// The drawing library is C: never unwind through it. Errors are looked at after each document.
void on_error(HPDF_STATUS, HPDF_STATUS, void*) {}

// Called by the encoder with successive chunks of the file; context is the string make_jpeg passes
// in, and the chunks are appended in order.
void write_jpeg_byte(void* context, void* data, int size) {
  auto* out = static_cast<std::string*>(context);
  out->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// A photo-like JPEG: gradients, a few discs and noise.
std::string make_jpeg(Random& rng, int w, int h) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w * h * 3));
  // The three draws run left to right, so the disc is the same on each run. For w = 1400 the
  // radius lies in 20..485; w below 3 would make the last draw divide by zero.
  const int cx = rng.below(w), cy = rng.below(h), r = 20 + rng.below(w / 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
      const bool disc = (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
      // One draw per pixel, inside the disc or not: a 1400 x 900 photo uses 1,260,000 numbers
      // before the page text starts. The sums below are capped because 200 + 95 would wrap in a
      // byte.
      const int noise = rng.below(96);
      p[0] = static_cast<unsigned char>(std::min(255, (disc ? 200 : x * 255 / w) + noise));
      p[1] = static_cast<unsigned char>(std::min(255, (disc ? 80 : y * 255 / h) + noise));
      p[2] = static_cast<unsigned char>(std::min(255, 120 + noise));
    }
  }
  std::string out;
  stbi_write_jpg_to_func(write_jpeg_byte, &out, w, h, 3, rgb.data(), 75);
  return out;
}

// Returns the first font file present, or an empty path, on which make_document stays with
// Helvetica. The chosen font is embedded, so the document's bytes depend on it.
std::string truetype_file() {
  for (const char* path : {"/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"}) {
    if (fs::exists(path)) return path;
  }
  return "";
}

// Lays out one page from its current width and height, in PDF coordinates with y growing upwards.
// Text, table and chart all draw from rng, so reordering these blocks changes the bytes of this
// page and of the pages after it.
void draw_page(HPDF_Doc doc, HPDF_Page page, HPDF_Font font, Random& rng, int doc_index, int page_index,
               const std::vector<HPDF_Image>& images) {
  const float w = HPDF_Page_GetWidth(page), h = HPDF_Page_GetHeight(page);
  (void)doc;
  HPDF_Page_BeginText(page);
  HPDF_Page_SetFontAndSize(page, font, 16);
  HPDF_Page_TextOut(
      page, 54, h - 60,
      ("Document " + std::to_string(doc_index + 1) + " - page " + std::to_string(page_index + 1)).c_str());
  HPDF_Page_SetFontAndSize(page, font, 8.5f);
  float y = h - 90;
  // The text stops above the table, which starts at 0.43 of the height. A portrait page (h = 792)
  // runs from y = 702 down to 361, 32 lines; a landscape page (h = 612) gets 23.
  for (int line = 0; line < 40 && y > h * 0.45f; ++line, y -= 11) {
    HPDF_Page_TextOut(page, 54, y, sentence(rng, 9 + rng.below(5)).c_str());
  }
  HPDF_Page_EndText(page);

  // A table of figures.
  const float top = h * 0.43f;
  HPDF_Page_SetLineWidth(page, 0.5f);
  // Nine rules bound eight rows. They form one path with a single stroke, which must come before
  // the next BeginText, since the library takes text only outside an open path.
  for (int row = 0; row <= 8; ++row) {
    HPDF_Page_MoveTo(page, 54, top - row * 14.0f);
    HPDF_Page_LineTo(page, w * 0.55f, top - row * 14.0f);
  }
  HPDF_Page_Stroke(page);
  HPDF_Page_BeginText(page);
  HPDF_Page_SetFontAndSize(page, font, 8);
  for (int row = 0; row < 8; ++row) {
    for (int col = 0; col < 4; ++col) {
      char cell[32];
      std::snprintf(cell, sizeof cell, "%d,%03d", rng.below(900), rng.below(1000));
      // The columns divide the ruled width evenly: on a page 612 wide, (336.6 - 54) / 4 puts them
      // 70.65 points apart, starting at 58.
      HPDF_Page_TextOut(page, 58 + col * (w * 0.55f - 54) / 4, top - row * 14.0f - 10, cell);
    }
  }
  HPDF_Page_EndText(page);

  // A bar chart with a trend line.
  const float x0 = w * 0.6f, y0 = h * 0.12f, cw = w * 0.33f, ch = h * 0.28f;
  HPDF_Page_SetRGBStroke(page, 0.2f, 0.2f, 0.2f);
  HPDF_Page_Rectangle(page, x0, y0, cw, ch);
  HPDF_Page_Stroke(page);
  for (int bar = 0; bar < 10; ++bar) {
    // Over ten bars red rises from 0.1 to 0.73 and blue falls from 0.7 to 0.25, inside the 0..1
    // range that PDF colours need.
    HPDF_Page_SetRGBFill(page, 0.1f + bar * 0.07f, 0.4f, 0.7f - bar * 0.05f);
    HPDF_Page_Rectangle(page, x0 + 6 + bar * (cw - 12) / 10, y0 + 2, (cw - 12) / 10 - 3,
                        (ch - 10) * (0.2f + rng.below(80) / 100.0f));
    HPDF_Page_Fill(page);
  }
  HPDF_Page_SetRGBStroke(page, 0.8f, 0.1f, 0.1f);
  HPDF_Page_MoveTo(page, x0, y0 + ch * 0.3f);
  // page_index shifts the phase of the sine, so the trend line differs from page to page without
  // using rng.
  for (int k = 1; k <= 20; ++k) {
    HPDF_Page_LineTo(page, x0 + k * cw / 20, y0 + ch * (0.3f + 0.4f * std::sin(k * 0.5f + page_index)));
  }
  HPDF_Page_Stroke(page);

  // Photos on a third of the pages of the documents that have them, drawn again and again
  // from the same image objects as office suites do.
  if (!images.empty() && page_index % 3 == 0) HPDF_Page_DrawImage(page, images[0], 54, 40, 220, 150);
  // The three remainders exclude each other, so with three images loaded each page carries exactly
  // one photo. The size tests keep the index valid for a shorter or empty list.
  if (images.size() > 1 && page_index % 3 == 1) HPDF_Page_DrawImage(page, images[1], 300, 40, 120, 90);
  if (images.size() > 2 && page_index % 3 == 2) HPDF_Page_DrawImage(page, images[2], 54, 40, 160, 110);
}

std::string make_document(int doc_index, int pages) {
  // Each document has its own generator, seeded from its index alone, so its content does not
  // depend on which other documents are made or in what order.
  Random rng(static_cast<uint64_t>(doc_index) + 7);
  HPDF_Doc doc = HPDF_New(on_error, nullptr);
  std::string bytes;
  try {
    HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
    HPDF_SetInfoAttr(doc, HPDF_INFO_PRODUCER, "make_corpus");
    HPDF_Date date{2026, 5, 1, 9, 0, 0, 'Z', 0, 0};
    HPDF_SetInfoDateAttr(doc, HPDF_INFO_CREATION_DATE, date);
    HPDF_Font font = HPDF_GetFont(doc, "Helvetica", nullptr);
    const std::string ttf = truetype_file();
    // Even indexes (the first, third, fifth document) embed the TrueType font; the others keep the
    // built-in Helvetica.
    if (doc_index % 2 == 0 && !ttf.empty()) {
      font = HPDF_GetFont(doc, HPDF_LoadTTFontFromFile(doc, ttf.c_str(), HPDF_TRUE), "WinAnsiEncoding");
    }
    std::vector<HPDF_Image> images;
    // Indexes 1, 5, 9 and so on: five of the 20 small documents. They are all odd, so a document
    // with photos never has the embedded font.
    if (doc_index % 4 == 1) {
      for (auto [w, h] : {std::pair{1400, 900}, std::pair{1300, 900}, std::pair{1200, 800}}) {
        std::string jpeg = make_jpeg(rng, w, h);
        images.push_back(HPDF_LoadJpegImageFromMem(doc, reinterpret_cast<const HPDF_BYTE*>(jpeg.data()),
                                                   static_cast<HPDF_UINT>(jpeg.size())));
      }
    }
    for (int p = 0; p < pages; ++p) {
      HPDF_Page page = HPDF_AddPage(doc);
      const bool landscape = doc_index % 3 == 0 && p % 4 == 2;
      // The size has to be set before draw_page, which reads it back to place everything. With ten
      // pages, a landscape document turns indexes 2 and 6.
      HPDF_Page_SetWidth(page, landscape ? 792 : 612);
      HPDF_Page_SetHeight(page, landscape ? 612 : 792);
      draw_page(doc, page, font, rng, doc_index, p, images);
      // /Rotate only turns the page for display; the content keeps its unrotated coordinates. Ten
      // pages give 90 degrees on indexes 1 and 6, 180 on 3 and 8.
      if (p % 5 == 1) HPDF_Page_SetRotate(page, 90);
      if (p % 5 == 3) HPDF_Page_SetRotate(page, 180);
    }
    HPDF_SaveToStream(doc);
    bytes.resize(HPDF_GetStreamSize(doc));
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
    // size goes in as the room available and comes back as the bytes read, so the string is cut to
    // it afterwards.
    HPDF_ReadFromStream(doc, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    bytes.resize(size);
    // Reading the stream to its end may leave the end-of-stream code behind, which is no failure.
    // Any other code means that a call above went wrong.
    if (HPDF_GetError(doc) != HPDF_OK && HPDF_GetError(doc) != HPDF_STREAM_EOF) {
      throw std::runtime_error("drawing document " + std::to_string(doc_index + 1) + " failed");
    }
  } catch (...) {
    // The document is a plain C handle with no destructor, so it is freed here for any exception
    // and again on the normal path below, once in either case.
    HPDF_Free(doc);
    throw;
  }
  HPDF_Free(doc);
  return bytes;
}

// Office suites write a single filter as a name; the drawing library writes a one-element
// array. Rewrite as a name, streams untouched, so the corpus looks like everyday input.
std::string as_office_writes_it(const std::string& pdf) {
  QPDF q;
  // QPDF reads from this memory without copying it, so pdf has to outlive q; as the caller's
  // string it does.
  q.processMemoryFile("corpus", pdf.data(), pdf.size());
  for (QPDFObjectHandle object : q.getAllObjects()) {
    if (!object.isStream()) continue;
    QPDFObjectHandle filter = object.getDict().getKey("/Filter");
    // [/FlateDecode] becomes /FlateDecode. Chains of several filters, and streams without a
    // filter, stay as they are.
    if (filter.isArray() && filter.getArrayNItems() == 1)
      object.getDict().replaceKey("/Filter", filter.getArrayItem(0));
  }
  QPDFWriter writer(q);
  writer.setOutputMemory();
  writer.setStreamDataMode(qpdf_s_preserve);
  // Without a static ID the writer derives one that changes between runs, and the corpus would no
  // longer be byte for byte the same.
  writer.setStaticID(true);
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

void make_set(const fs::path& dir, int documents, int pages) {
  fs::create_directories(dir);
  for (int i = 0; i < documents; ++i) {
    char name[32];
    // The padding follows the set size, doc01.pdf for 60 documents and doc001.pdf for 240, so
    // sorting by name gives the order of creation.
    std::snprintf(name, sizeof name, documents < 100 ? "doc%02d.pdf" : "doc%03d.pdf", i + 1);
    std::ofstream(dir / name, std::ios::binary) << as_office_writes_it(make_document(i, pages));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool xlarge = argc == 3 && std::string(argv[1]) == "--xlarge";
  if (argc != 2 && !xlarge) {
    std::fprintf(stderr, "usage: make_corpus [--xlarge] DIR\n");
    return 2;
  }
  try {
    if (xlarge) {
      make_set(fs::path(argv[2]) / "xlarge", 240, 50);
    } else {
      make_set(fs::path(argv[1]) / "small", 20, 10);
      make_set(fs::path(argv[1]) / "large", 60, 50);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_corpus: %s\n", e.what());
    return 1;
  }
  return 0;
}
