/*
 * Follows a logo from its file bytes to the finished report: clearing the background, refusing
 * oversized pictures, scaling, and placing it on document pages. Pictures are made in memory, and
 * results are read back as pixels, as PDF objects and streams, or as a rendered page. For
 * stamping, one form is prepared per PDF and then added to each page, which is what keeps the
 * image stored once. The last tests build whole reports from a logo file on disk and check sharing
 * and placement there.
 */
#include "assembly/logos.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "assembly/report.h"
#include "tests/support/pdf_fixtures.h"

namespace quillmark::assembly {
namespace {

using Pixel = std::array<unsigned char, 4>;

// Has the signature stb expects of a write callback and is used for PNG and JPEG alike. It
// appends, so output may arrive in several pieces.
void append_to(void* out, void* data, int size) {
  static_cast<std::string*>(out)->append(static_cast<char*>(data), static_cast<size_t>(size));
}

LogoImage filled(int w, int h, Pixel colour) {
  LogoImage img{w, h, {}};
  for (int i = 0; i < w * h; ++i) img.rgba.insert(img.rgba.end(), colour.begin(), colour.end());
  return img;
}

// Rows follow each other with four bytes per pixel, so (2, 2) in an image 8 wide is at (2 × 8 + 2)
// × 4 = 72. The reference points into img.rgba: writes change the image, and it must not be kept
// once that vector grows. The coordinates must lie inside the image.
Pixel& pixel(LogoImage& img, int x, int y) {
  return *reinterpret_cast<Pixel*>(img.rgba.data() + (static_cast<size_t>(y) * img.width + x) * 4);
}

std::string png_of(const LogoImage& img) {
  std::string png;
  stbi_write_png_to_func(append_to, &png, img.width, img.height, 4, img.rgba.data(), img.width * 4);
  return png;
}

// The corner colour, 250 in each channel, is taken as the background. Only red is changed in the
// samples, so d is simply its distance from 250. Up to 14 a pixel vanishes, from 32 it is kept,
// and between them alpha rises evenly: d = 20 gives 255 × 6 / 18 = 85.
TEST(LogoKnockout, CornerModeClearsTheBackgroundWithASoftEdge) {
  LogoImage img = filled(8, 8, {250, 250, 250, 255});
  pixel(img, 2, 2) = {240, 250, 250, 255};  // d = 10: gone
  pixel(img, 3, 3) = {230, 250, 250, 255};  // d = 20: 255 × 6 / 18
  pixel(img, 4, 4) = {200, 250, 250, 255};  // d = 50: kept
  pixel(img, 5, 5) = {218, 250, 250, 255};  // d = 32: 255 × 18 / 18
  _knockout_logo_background(img);
  EXPECT_EQ(pixel(img, 0, 0)[3], 0);
  EXPECT_EQ(pixel(img, 2, 2)[3], 0);
  EXPECT_EQ(pixel(img, 3, 3)[3], 85);
  EXPECT_EQ(pixel(img, 4, 4)[3], 255);
  EXPECT_EQ(pixel(img, 5, 5)[3], 255);
  EXPECT_EQ(pixel(img, 3, 3)[0], 230) << "colour never changes";
}

// JPEG has no alpha, so the white can go only through the knock-out. The pixels checked lie well
// away from the edge of the blue area, where lossy compression would blur the colours.
TEST(LogoKnockout, WhiteJpegLosesItsBackground) {
  LogoImage source = filled(64, 32, {255, 255, 255, 255});
  for (int y = 8; y < 24; ++y) {
    for (int x = 16; x < 48; ++x) pixel(source, x, y) = {10, 30, 120, 255};
  }
  std::vector<unsigned char> rgb;
  // Copies three of every four bytes, dropping alpha to get the packed RGB the JPEG writer is told
  // to expect.
  for (size_t i = 0; i < source.rgba.size(); i += 4)
    rgb.insert(rgb.end(), source.rgba.begin() + static_cast<long>(i),
               source.rgba.begin() + static_cast<long>(i) + 3);
  std::string jpeg;
  ASSERT_TRUE(stbi_write_jpg_to_func(append_to, &jpeg, 64, 32, 3, rgb.data(), 95));
  std::optional<LogoImage> prepared = prepare_logo_pixels(jpeg);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(pixel(*prepared, 0, 0)[3], 0);
  EXPECT_EQ(pixel(*prepared, 60, 2)[3], 0);
  EXPECT_EQ(pixel(*prepared, 32, 16)[3], 255);
}

TEST(LogoKnockout, RealTransparencyIsLeftAlone) {
  LogoImage img = filled(4, 4, {255, 255, 255, 255});
  // One pixel with alpha 199 is enough for the picture to count as already transparent, and then
  // even its white background must stay, byte for byte.
  pixel(img, 1, 1)[3] = 199;
  const LogoImage before = img;
  _knockout_logo_background(img);
  EXPECT_EQ(img.rgba, before.rgba);

  // Through a PNG file as well.
  std::optional<LogoImage> prepared = prepare_logo_pixels(png_of(before));
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->rgba, before.rgba);

  LogoImage thin = filled(1, 5, {255, 255, 255, 255});
  _knockout_logo_background(thin);
  EXPECT_EQ(pixel(thin, 0, 0)[3], 255) << "a 1-pixel-wide image is left as it is";
}

// With a black corner the corner colour is no guide to the background, so nearness to white
// decides instead. The measure m is the smallest channel, 236 for the pixel (236, 240, 250). The
// black corner itself has to survive, while in corner mode it would be cleared.
TEST(LogoKnockout, DarkFramedCornerUsesNearWhiteMode) {
  LogoImage img = filled(6, 6, {255, 255, 255, 255});
  pixel(img, 0, 0) = {0, 0, 0, 255};
  pixel(img, 2, 2) = {236, 240, 250, 255};
  pixel(img, 3, 3) = {200, 200, 200, 255};
  _knockout_logo_background(img);
  EXPECT_EQ(pixel(img, 5, 5)[3], 0) << "pure white vanishes";
  EXPECT_EQ(pixel(img, 2, 2)[3], 135) << "m = 236 keeps about half";
  EXPECT_EQ(pixel(img, 3, 3)[3], 255);
  EXPECT_EQ(pixel(img, 0, 0)[3], 255);
}

TEST(LogoPreparation, OpacityAndPng) {
  LogoImage img = filled(3, 3, {10, 20, 30, 255});
  std::optional<std::string> png = _prepare_logo_image(png_of(img), 50, false);
  ASSERT_TRUE(png);
  int w = 0, h = 0, channels = 0;
  unsigned char* back = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png->data()),
                                              static_cast<int>(png->size()), &w, &h, &channels, 4);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(w, 3);
  // Half of 255 is 127.5, and the fraction is dropped. The load asks for four channels, so byte 3
  // is the first pixel's alpha; the buffer belongs to stb and is released with its own function.
  EXPECT_EQ(back[3], 127);
  EXPECT_EQ(back[0], 10);
  stbi_image_free(back);
  EXPECT_FALSE(_prepare_logo_image("plain text, not an image"));
  EXPECT_FALSE(_prepare_logo_image(""));
}

// A PNG whose header claims side × side pixels, with almost no data.
std::string huge_png_header(uint32_t side) {
  // Starts from a real 1 by 1 PNG so that the signature and chunk layout are valid and just the
  // claimed size is false.
  LogoImage small = filled(1, 1, {0, 0, 0, 255});
  std::string png = png_of(small);
  // IHDR's width and height sit at bytes 16-23; stb does not check chunk CRCs.
  auto put = [&](size_t at, uint32_t v) {
    // PNG stores numbers with the highest byte first, so k = 0 takes the top eight bits. 6000 is
    // written as 00 00 17 70.
    for (int k = 0; k < 4; ++k)
      png[at + static_cast<size_t>(k)] = static_cast<char>((v >> (24 - 8 * k)) & 0xFF);
  };
  put(16, side);
  put(20, side);
  return png;
}

TEST(LogoPreparation, AHugeImageIsRefusedBeforeDecoding) {
  // 20,000 × 20,000 (1.6 GB as RGBA), and 6,000 × 6,000 (144 MB), which the image
  // library itself would still decode.
  const std::string huge = huge_png_header(20000), big = huge_png_header(6000);
  // Reading the size still works on such a file, which is what allows the limit to be applied
  // before any memory is set aside for pixels.
  auto size = logo_pixel_size(big);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->first, 6000);
  // The decoder, the image preparation and the form builder are each tried, so none of the three
  // ways in can miss the limit.
  for (const std::string* image : {&huge, &big}) {
    EXPECT_FALSE(decode_logo(*image));
    EXPECT_FALSE(_prepare_logo_image(*image));
    EXPECT_FALSE(_build_doc_logo_form(*image, 100, 100));
  }
}

TEST(LogoSizes, LimitBoxesAndScale) {
  struct Case {
    int iw, ih, size;
    bool above, inline_;
    double w, h;
  };
  // At size 100 a 100 by 50 logo beside the text grows by 1.6 to 160 by 80, and one above it by
  // 1.8. A size of 0 counts as 100, while 700 and 5 are held to 500 and 10, giving 800 by 400 and
  // 16 by 8. The upright picture is limited by the height of 80, and a width of 0 gives no size
  // instead of a division by zero.
  for (const Case& c : std::vector<Case>{{100, 50, 100, false, true, 160, 80},
                                         {100, 50, 100, true, false, 180, 90},
                                         {100, 50, 0, false, true, 160, 80},
                                         {100, 50, 700, false, true, 800, 400},
                                         {100, 50, 5, false, true, 16, 8},
                                         {50, 100, 100, false, false, 40, 80},
                                         {0, 100, 100, true, false, 0, 0}}) {
    LogoSize size = _logo_dims(c.iw, c.ih, c.size, c.above, c.inline_, false, false);
    EXPECT_DOUBLE_EQ(size.w, c.w) << c.iw << "x" << c.ih << " at " << c.size;
    EXPECT_DOUBLE_EQ(size.h, c.h) << c.iw << "x" << c.ih << " at " << c.size;
  }
  EXPECT_DOUBLE_EQ(_logo_dims(100, 50, 100, false, false, true, false).w, 180) << "under uses the tall box";
  EXPECT_DOUBLE_EQ(_logo_dims(100, 50, 100, false, false, false, true).w, 180) << "overlay uses the tall box";
  // This overload takes a path and reads the picture's size itself; a file that is not there gives
  // width 0, not an exception.
  EXPECT_DOUBLE_EQ(_logo_dims("/no/such/logo.png", 100, true, false, false, false).w, 0);
}

// A Letter page with the given content and resources, in a fresh document.
QPDFObjectHandle add_page(QPDF& pdf, const std::string& content,
                          QPDFObjectHandle resources = QPDFObjectHandle::newDictionary()) {
  // The page is an indirect object, so the returned handle and the page in the document are the
  // same object, and a logo stamped later is visible through the handle. The default resources are
  // created anew on every call, so pages do not share a dictionary by accident. New pages go to
  // the end.
  QPDFObjectHandle page =
      pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", pdf.newStream(content));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  return page;
}

// The logo is expected in the last content stream, after the page's own drawing, so that it lies
// on top. The page must have at least one stream.
std::string last_stream(QPDFObjectHandle page) {
  auto streams = QPDFPageObjectHelper(page).getPageContents();
  auto data = streams.back().getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

std::string wide_logo() { return png_of(filled(300, 100, {20, 40, 160, 255})); }

TEST(DocLogo, FormIsSizedToTheSlot) {
  std::optional<DocLogoPdf> built = _build_doc_logo_form(wide_logo(), 100, 100);
  ASSERT_TRUE(built);
  EXPECT_DOUBLE_EQ(built->logo_w, 144);
  EXPECT_DOUBLE_EQ(built->logo_h, 48);
  EXPECT_DOUBLE_EQ(built->box_w, 144);
  EXPECT_DOUBLE_EQ(built->box_h, 72);
  EXPECT_EQ(testing::pdf_page_count(built->pdf), 1);
  std::optional<DocLogoPdf> doubled = _build_doc_logo_form(wide_logo(), 200, 0);
  ASSERT_TRUE(doubled);
  EXPECT_DOUBLE_EQ(doubled->logo_w, 288);
  EXPECT_DOUBLE_EQ(doubled->box_h, 144);
  EXPECT_FALSE(_build_doc_logo_form("", 100, 100));
}

// With no accent bar or text near the top, the logo goes 18 from the left and 12 below the top
// edge: 792 - 12 - 48 = 732. The whole stream is compared, so its number format counts as well.
TEST(DocLogo, StampsTopLeftWithTheExactStream) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle plain = add_page(pdf, "BT /F1 12 Tf 1 0 0 1 72 300 Tm (Body) Tj ET");
  // This page already uses the name /DocLogo for something else, so the stamp must choose
  // /DocLogo2 and leave the existing resource in place.
  QPDFObjectHandle taken = add_page(pdf, "", QPDFObjectHandle::parse("<< /XObject << /DocLogo << >> >> >>"));
  std::optional<LogoForm> form = _prepare_doc_logo_form(pdf, wide_logo(), 100, 100);
  ASSERT_TRUE(form);
  EXPECT_DOUBLE_EQ(form->bb_w, 144);
  EXPECT_DOUBLE_EQ(form->bb_h, 48);
  QPDFPageObjectHelper plain_page(plain), taken_page(taken);
  _add_doc_logo(pdf, plain_page, *form);
  _add_doc_logo(pdf, taken_page, *form);
  EXPECT_EQ(last_stream(plain), "q 1.000000 0 0 1.000000 18.000 732.000 cm /DocLogo Do Q\n");
  EXPECT_EQ(last_stream(taken), "q 1.000000 0 0 1.000000 18.000 732.000 cm /DocLogo2 Do Q\n");
  // Object numbers are compared to show that both pages refer to the one prepared form and not to
  // copies of it.
  EXPECT_EQ(plain.getKey("/Resources").getKey("/XObject").getKey("/DocLogo").getObjGen(),
            form->form.getObjGen());
  EXPECT_EQ(taken.getKey("/Resources").getKey("/XObject").getKey("/DocLogo2").getObjGen(),
            form->form.getObjGen());
}

TEST(DocLogo, AnchorsOnTheRedAccentBar) {
  const PageBox letter;
  // The anchor is the middle of the bar's height: it starts at 740 and is 20 high, giving 750.
  // Each refusal below changes one property of this same bar, so it shows which condition failed.
  EXPECT_EQ(find_logo_anchor_in("0.8 0.1 0.1 rg\n40 740 500 20 re f\n", letter), 750);
  EXPECT_EQ(find_logo_anchor_in("0.8 0.1 0.1 RG 40 740 500 20 re S", letter), 750) << "stroke colours count";
  EXPECT_FALSE(find_logo_anchor_in("0.2 0.1 0.1 rg 40 740 500 20 re f", letter)) << "not red";
  EXPECT_FALSE(find_logo_anchor_in("0.8 0.1 0.1 rg 40 600 500 20 re f", letter)) << "below the header band";
  EXPECT_FALSE(find_logo_anchor_in("0.8 0.1 0.1 rg 40 740 20 20 re f", letter)) << "too narrow";
  EXPECT_FALSE(find_logo_anchor_in("0.8 0.1 0.1 rg " + std::string(420, ' ') + "40 740 500 20 re f", letter))
      << "beyond 400 characters";
  // Text lines at the top: the cluster within 48 points of the highest.
  EXPECT_EQ(find_logo_anchor_in("BT 1 0 0 1 72 760 Tm (A) Tj ET BT 1 0 0 1 72 740 Tm (B) Tj ET "
                                "BT 1 0 0 1 72 700 Tm (C) Tj ET BT 2 0 0 2 72 780 Tm (D) Tj ET",
                                letter),
            756);
  EXPECT_FALSE(find_logo_anchor_in("", letter));
  EXPECT_FALSE(find_logo_anchor_in("1-2 0.1 0.1 rg 40 740 500 20 re", letter)) << "not a number";

  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle page = add_page(pdf, "0.8 0.1 0.1 rg\n40 740 500 20 re f\n");
  std::optional<LogoForm> form = _prepare_doc_logo_form(pdf, wide_logo(), 100, 100);
  ASSERT_TRUE(form);
  QPDFPageObjectHelper helper(page);
  EXPECT_EQ(_find_doc_logo_anchor_y(helper), 750);
  _add_doc_logo(pdf, helper, *form);
  // The logo is centred on the bar: 750 less half of its height of 48 is 726, instead of the 732
  // it gets without an anchor.
  EXPECT_EQ(last_stream(page), "q 1.000000 0 0 1.000000 18.000 726.000 cm /DocLogo Do Q\n");
}

TEST(DocLogo, OneImageForTheWholeReport) {
  QPDF pdf;
  pdf.emptyPDF();
  std::optional<LogoForm> form = _prepare_doc_logo_form(pdf, wide_logo(), 100, 100);
  ASSERT_TRUE(form);
  // The form is prepared once before the loop and reused; preparing it for each page is what this
  // test would catch.
  for (int i = 0; i < 40; ++i) {
    QPDFPageObjectHelper page(add_page(pdf, "BT ET"));
    _add_doc_logo(pdf, page, *form);
  }
  const std::string saved = testing::save_pdf(pdf);
  QPDF back;
  back.processMemoryFile("report", saved.data(), saved.size());
  int images = 0;
  for (QPDFObjectHandle object : back.getAllObjects()) {
    // Soft masks are image objects too, so a total of 1 also means that this opaque logo brought
    // no mask along.
    if (object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Image")) ++images;
  }
  EXPECT_EQ(images, 1);
  // MuPDF draws it: the top-left slot is dark where the logo is.
  int w = 0, h = 0;
  std::vector<unsigned char> grey = testing::render_page_grey(saved, 0, 72, &w, &h);
  ASSERT_EQ(w, 612);
  // At 72 dots per inch a pixel is a point, but rows count from the top, hence 792 - 756. The
  // point (90, 756) is the centre of the logo, which covers 18 to 162 and 732 to 780; 300 lies to
  // its right on blank paper.
  EXPECT_LT(grey[static_cast<size_t>(792 - 756) * 612 + 90], 128);
  EXPECT_GT(grey[static_cast<size_t>(792 - 756) * 612 + 300], 200);
}

TEST(DocLogo, SmallPagesLimitTheSlot) {
  QPDF pdf;
  pdf.emptyPDF();
  // The page has neither resources nor contents, so stamping also has to create both.
  QPDFObjectHandle page =
      pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 40] >>"));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  std::optional<LogoForm> form = _prepare_doc_logo_form(pdf, wide_logo(), 100, 100);
  ASSERT_TRUE(form);
  QPDFPageObjectHelper helper(page);
  // At the usual left offset of 18 a logo 100 wide would run off the page, so x becomes 0. The y
  // of 3.333 leaves equal space above and below: (40 - 33.333) / 2.
  _add_doc_logo(pdf, helper, *form);
  // Fit = min(1, 100/144, 40/48): 100 × 33.333, moved left to stay on the page.
  EXPECT_EQ(last_stream(page), "q 0.694444 0 0 0.694444 0.000 3.333 cm /DocLogo Do Q\n");
}

// A logo file for a whole build, in a folder of its own that goes with the object.
class LogoFile {
 public:
  explicit LogoFile(const std::string& png) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmark_logo_test_XXXXXX").string();
    // mkdtemp writes the final name into the buffer it is given, so pattern must be a modifiable
    // string. The folder is its own for each object, so tests running at once do not share a file.
    // dir_ has to be set before path() is used.
    dir_ = ::mkdtemp(pattern.data());
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before the constructor returns.
    std::ofstream(path(), std::ios::binary) << png;
  }
  ~LogoFile() {
    std::error_code ignored;
    // The error_code form does not throw on a file system error, which matters in a destructor.
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path() const { return (dir_ / "logo.png").string(); }

 private:
  std::filesystem::path dir_;
};

// A white logo with a blue middle: knocked out, its white goes.
std::string logo_on_white() {
  // The blue middle leaves a white border of 20 pixels, so the corner is white and the knock-out
  // has something to clear.
  LogoImage img = filled(300, 100, {255, 255, 255, 255});
  for (int y = 20; y < 80; ++y) {
    for (int x = 20; x < 280; ++x) pixel(img, x, y) = {20, 40, 160, 255};
  }
  return png_of(img);
}

struct LogoReport {
  int images = 0;         // image objects that are no soft mask
  int masks = 0;          // soft masks
  int placements = 0;     // distinct streams that place the document logo
  int stamped_pages = 0;  // pages that name the document logo
};

// A report with the logo in the title block and on every page of three documents.
LogoReport logo_report(bool knock_out) {
  // Declared first and alive until the function returns, so the file is still there when the
  // report is built from its path.
  LogoFile logo(logo_on_white());
  ReportRequest request;
  for (int i = 0; i < 3; ++i) {
    ReportDocument document;
    document.bytes =
        std::make_shared<const std::string>(testing::make_text_pdf(4, "Doc " + std::to_string(i)));
    document.title = "Doc " + std::to_string(i);
    document.logo_on = true;
    request.documents.push_back(std::move(document));
  }
  TitleConfig title_config;
  title_config.lines = {{"Board"}};
  title_config.logo_path = logo.path();
  title_config.logo_pos = LogoPos::center;
  title_config.logo_knockout = knock_out;
  request.title_config = title_config;
  const std::string saved = build_board_report(request);
  QPDF back;
  back.processMemoryFile("report", saved.data(), saved.size());
  LogoReport found;
  std::set<QPDFObjGen> placements;
  for (QPDFObjectHandle object : back.getAllObjects()) {
    if (!object.isStream() || !object.getDict().getKey("/Subtype").isNameAndEquals("/Image")) continue;
    // Both kinds are image objects and are told apart by colour space: a soft mask is grey, while
    // the logo itself is in colour. The conditional picks which counter is raised.
    ++(object.getDict().getKey("/ColorSpace").isNameAndEquals("/DeviceGray") ? found.masks : found.images);
  }
  for (const QPDFObjectHandle& page : back.getAllPages()) {
    for (QPDFObjectHandle stream : QPDFPageObjectHelper(page).getPageContents()) {
      auto data = stream.getStreamData(qpdf_dl_generalized);
      const std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      if (text.find("/DocLogo Do") == std::string::npos) continue;
      // Pages that share a content stream give the same object number, which the set keeps once,
      // while stamped_pages still counts every page.
      placements.insert(stream.getObjGen());
      ++found.stamped_pages;
    }
  }
  found.placements = static_cast<int>(placements.size());
  return found;
}

// The y at which a report page places the document logo (the cm's translation), or none.
std::optional<double> logo_placement_y(QPDFObjectHandle page) {
  for (QPDFObjectHandle stream : QPDFPageObjectHelper(page).getPageContents()) {
    auto data = stream.getStreamData(qpdf_dl_generalized);
    const std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    if (text.find("/DocLogo Do") == std::string::npos) continue;
    double sx = 0, sy = 0, x = 0, y = 0;
    // Reads the stream in the form the stamping writes it. All four numbers must be found: two
    // scales, then x and y, of which y is returned.
    if (std::sscanf(text.c_str(), "q %lf 0 0 %lf %lf %lf cm", &sx, &sy, &x, &y) == 4) return y;
  }
  return std::nullopt;
}

// Each page of each document has its red accent bar at a height of its own; the logo's
// place is read from the source pages on other threads while the pages are copied, and
// every stamped page must get the place of its own bar, with the selections and the
// documents without the logo in between.
TEST(DocLogo, EveryReportPageIsPlacedByItsOwnSourcePage) {
  constexpr int DOCUMENTS = 12, PAGES = 5;
  // Pages add at most 2 within a document while documents are 3 apart, so no two bars share a
  // height and a mixed-up page cannot pass unnoticed. The range runs from 700 to 735.
  auto bar_y = [](int d, int p) { return 700 + 3 * d + p / 2.0; };
  LogoFile logo(wide_logo());
  ReportRequest request;
  for (int d = 0; d < DOCUMENTS; ++d) {
    QPDF source;
    source.emptyPDF();
    for (int p = 0; p < PAGES; ++p) {
      add_page(source, "0.8 0.1 0.1 rg 40 " + std::to_string(bar_y(d, p)) + " 500 20 re f\n");
    }
    ReportDocument document;
    document.bytes = std::make_shared<const std::string>(testing::save_pdf(source));
    // Documents 3, 7 and 11 go without the logo, and 1, 4, 7 and 10 use only pages 2 to 4, so
    // document 7 has both. This makes page numbers in the report differ from those in the sources.
    document.logo_on = d % 4 != 3;
    if (d % 3 == 1) document.page_selection = "2-4";
    request.documents.push_back(std::move(document));
  }
  // Without an index, report page 0 is the first page of the first document, so a plain running
  // counter can pair report pages with source pages.
  request.no_index = true;
  TitleConfig title_config;
  title_config.logo_path = logo.path();
  request.title_config = title_config;
  request.options.pg_duplex = false;
  const std::string saved = build_board_report(request);
  QPDF back;
  back.processMemoryFile("report", saved.data(), saved.size());
  const std::vector<QPDFObjectHandle> pages = back.getAllPages();
  std::optional<double> offset;  // the bar's y less the logo's: the same on every page
  size_t at = 0;
  for (int d = 0; d < DOCUMENTS; ++d) {
    // The selection "2-4" counts from 1, so in zero-based numbers it is pages 1 to 3.
    const int first = d % 3 == 1 ? 1 : 0, last = d % 3 == 1 ? 3 : PAGES - 1;
    for (int p = first; p <= last; ++p, ++at) {
      SCOPED_TRACE("document " + std::to_string(d) + ", page " + std::to_string(p + 1));
      ASSERT_LT(at, pages.size());
      const std::optional<double> y = logo_placement_y(pages[at]);
      if (d % 4 == 3) {
        EXPECT_FALSE(y);
        continue;
      }
      ASSERT_TRUE(y);
      // The first stamped page sets the distance between bar and logo, and the others must match
      // it. The test thus checks that each page got its own place without fixing what the distance
      // is.
      if (!offset) offset = bar_y(d, p) - *y;
      EXPECT_NEAR(bar_y(d, p) - *y, *offset, 1e-3);
    }
  }
  // Catches extra pages at the end, which the loop would not look at: 8 documents of 5 pages and 4
  // of 3 make 52.
  EXPECT_EQ(at, pages.size());
}

// The title block and every document page show the same prepared logo: the report stores
// its image once (with its mask, the knocked-out background), and the pages whose logo sits
// at the same place share one stream that places it. Without the knock-out the logo is
// opaque: no mask.
TEST(DocLogo, TheReportStoresTheLogoOnceForTheTitleBlockAndEveryPage) {
  const LogoReport knocked_out = logo_report(true);
  EXPECT_EQ(knocked_out.images, 1);
  EXPECT_EQ(knocked_out.masks, 1);
  // Three documents of four pages. The title block's logo is placed without the name /DocLogo, so
  // the index page does not add to this number.
  EXPECT_EQ(knocked_out.stamped_pages, 12);
  // The text pages are alike, so their logos fall on the same spot and one stream serves all
  // twelve.
  EXPECT_EQ(knocked_out.placements, 1);

  const LogoReport kept = logo_report(false);
  EXPECT_EQ(kept.images, 1);
  EXPECT_EQ(kept.masks, 0);
  EXPECT_EQ(kept.stamped_pages, 12);
}

}  // namespace
}  // namespace quillmark::assembly
