// Font tables and the TrueType families installed here (fonts-dejavu-core, fonts-liberation).
#include "assembly/fonts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "platform/fonts.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/temp_files.h"

namespace quillmark::assembly {
namespace {

// The system's catalogue, counting the lookups; or a fixed list of fonts when given one.
class CountingCatalog : public platform::FontCatalog {
 public:
  // Atomic because the concurrency test calls the catalogue from several threads.
  std::atomic<int> lookups{0};
  // When set, the list is returned whatever family is asked for, so filtering by family is left to
  // the code under test. An empty list still counts as set.
  std::optional<std::vector<platform::InstalledFont>> fixed;
  std::vector<platform::InstalledFont> truetype_fonts(const std::string& family) override {
    ++lookups;
    if (fixed) return *fixed;
    return system_->truetype_fonts(family);
  }

 private:
  std::shared_ptr<platform::FontCatalog> system_ = platform::make_system_font_catalog();
};

// Each test gets a new catalogue with its count at zero. Registered fonts, however, last for the
// whole process, so a test that counts lookups needs a family and style no earlier test has
// registered.
class Fonts : public ::testing::Test {
 protected:
  std::shared_ptr<CountingCatalog> catalog_ = std::make_shared<CountingCatalog>();
};

TEST(FontTables, Rows) {
  ASSERT_EQ(FONTS.size(), 6u);
  EXPECT_EQ(FONTS.at("Helvetica Bold").alias, "HeBo");
  EXPECT_EQ(FONTS.at("Courier Bold").base_font, "Courier-Bold");
  EXPECT_EQ(_BOLD_VARIANT.at("Times Roman"), "Times Bold");
  // A bold font maps to itself, so asking for the bold of a bold font is harmless.
  EXPECT_EQ(_BOLD_VARIANT.at("Helvetica Bold"), "Helvetica Bold");
  EXPECT_EQ(TITLE_FONT_MAP.at("Times Roman"), "Times-Roman");
}

TEST_F(Fonts, CommonFamiliesMapToStandardFontsWithoutLookup) {
  struct Case {
    std::string family;
    bool bold, italic;
    std::string font;
  } cases[] = {
      {"Arial", true, false, "Helvetica-Bold"},          {"Times New Roman", false, true, "Times-Italic"},
      {"courier new", false, false, "Courier"},          {"", false, false, "Helvetica"},
      {"  ARIAL ", true, true, "Helvetica-BoldOblique"}, {"times", true, true, "Times-BoldItalic"},
  };
  // Family names are trimmed and compared without regard to case, so "  ARIAL " in bold italic
  // gives Helvetica-BoldOblique. An empty family means Helvetica.
  for (const auto& c : cases)
    EXPECT_EQ(_get_rl_font(*catalog_, c.family, c.bold, c.italic), c.font) << c.family;
  EXPECT_EQ(catalog_->lookups, 0);
  EXPECT_EQ(_RL_BUILTIN_MAP.size(), 24u);
}

TEST_F(Fonts, InstalledFamiliesInBoldItalicAreRegisteredAndEmbedded) {
  EXPECT_EQ(_get_rl_font(*catalog_, "DejaVu Sans", true, true), "DejaVuSans-BoldItalic");
  // The registered name is the requested spelling without blanks plus a style suffix. Case is kept
  // from the request, although the installed family was matched without regard to it.
  EXPECT_EQ(_get_rl_font(*catalog_, "liberation serif", true, true), "liberationserif-BoldItalic");
  // This family calls its slanted style Oblique, which is accepted for italic while the registered
  // name still says BoldItalic.
  EXPECT_EQ(registered_font_file("DejaVuSans-BoldItalic")->filename(), "DejaVuSans-BoldOblique.ttf");
  EXPECT_EQ(registered_font_file("liberationserif-BoldItalic")->filename(), "LiberationSerif-BoldItalic.ttf");
  int lookups = catalog_->lookups;
  EXPECT_EQ(_get_rl_font(*catalog_, "DejaVu Sans", true, true), "DejaVuSans-BoldItalic");
  EXPECT_EQ(catalog_->lookups, lookups);  // remembered for the process

  // Drawn with libharu, each is embedded as a TrueType font file.
  HPDF_Doc doc = HPDF_New(nullptr, nullptr);
  HPDF_Page page = HPDF_AddPage(doc);
  // The text is converted from UTF-8 to the single-byte WinAnsi encoding before drawing, so "Ü"
  // goes from two bytes to one.
  const std::string title = win_ansi_text("Überblick Q3");
  float y = 700;
  // The first name comes twice to show that loading a font again does not embed it again.
  for (const char* name : {"DejaVuSans-BoldItalic", "liberationserif-BoldItalic", "DejaVuSans-BoldItalic"}) {
    HPDF_Font font = load_rl_font(doc, name);
    ASSERT_NE(font, nullptr) << name;
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, font, 14);
    HPDF_Page_TextOut(page, 72, y -= 40, title.c_str());
    HPDF_Page_EndText(page);
  }
  ASSERT_EQ(HPDF_SaveToStream(doc), HPDF_OK);
  std::string bytes(HPDF_GetStreamSize(doc), '\0');
  // Holds the buffer's capacity going into the read and the number of bytes read coming out.
  HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
  HPDF_ReadFromStream(doc, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
  HPDF_Free(doc);

  QPDF pdf;
  // QPDF reads from this buffer and makes no copy, so bytes must outlive pdf.
  pdf.processMemoryFile("drawn", bytes.data(), bytes.size());
  QPDFObjectHandle fonts =
      QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Resources").getKey("/Font");
  std::vector<std::string> embedded;
  for (const auto& key : fonts.getKeys()) {
    QPDFObjectHandle font = fonts.getKey(key);
    EXPECT_EQ(font.getKey("/Subtype").getName(), "/TrueType");
    // FontFile2 is the PDF key for an embedded TrueType program; a font that is merely referenced
    // has none.
    EXPECT_TRUE(font.getKey("/FontDescriptor").getKey("/FontFile2").isStream());
    embedded.push_back(font.getKey("/BaseFont").getName());
  }
  // Three draws with two different fonts leave two font resources.
  EXPECT_EQ(embedded.size(), 2u);
  EXPECT_NE(testing::pdf_page_texts(bytes).at(0).find("Überblick Q3"), std::string::npos);
}

TEST_F(Fonts, MissingStylesAndFamiliesFallBackAndAreLookedUpAgain) {
  // DejaVu Math TeX Gyre is installed in regular only.
  EXPECT_EQ(_get_rl_font(*catalog_, "DejaVu Math TeX Gyre", true, false), "Helvetica-Bold");
  // A missing italic falls back to upright Helvetica, not to its oblique, whereas a missing bold
  // keeps its weight.
  EXPECT_EQ(_get_rl_font(*catalog_, "DejaVu Math TeX Gyre", false, true), "Helvetica");
  EXPECT_EQ(_get_rl_font(*catalog_, "DejaVu Math TeX Gyre", false, false), "DejaVuMathTeXGyre");
  // No substitute for a missing family, nor for one spelt without its blank.
  EXPECT_EQ(_get_rl_font(*catalog_, "Garamond", true, true), "Helvetica-Bold");
  EXPECT_EQ(_get_rl_font(*catalog_, "DejaVuSans", false, false), "Helvetica");
  EXPECT_FALSE(_find_font_file(*catalog_, "DejaVuSans", false, false));
  int lookups = catalog_->lookups;
  EXPECT_EQ(_get_rl_font(*catalog_, "Garamond", true, true), "Helvetica-Bold");
  // Failures are not remembered, so a font installed later can be picked up without a restart.
  EXPECT_EQ(catalog_->lookups, lookups + 1);
}

TEST_F(Fonts, CandidateRanksAndUnusableFiles) {
  testing::TempDir dir;
  // The files exist but hold no font data. That is enough for _find_font_file, while registration
  // has to fail on them.
  auto file = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir.path() / name) << content;
    return dir.path() / name;
  };
  auto plain = file("calibri.ttf", "x"), regular = file("calibrir.ttf", "x"),
       oblique = file("calibrio.ttf", "x");
  auto italic = file("calibrii.ttf", "x");
  // Each row lists family, style and full name, then the file. The order is deliberate: weaker
  // matches stand before the ones expected to win.
  catalog_->fixed = std::vector<platform::InstalledFont>{
      {{"Calibri"}, {"Regular"}, {"Calibri Regular"}, regular},
      {{"Calibri"}, {"Book"}, {"Calibri"}, plain},
      {{"Calibri"}, {"Oblique"}, {"Calibri Oblique"}, oblique},
      {{"Calibri"}, {"Italic"}, {"Calibri Italic"}, italic},
      {{"Calibri Light"}, {"Bold"}, {"Calibri Light Bold"}, regular},
      {{"Calibri"}, {"Bold"}, {"Calibri Bold"}, dir.path() / "gone.ttf"},
  };
  EXPECT_EQ(_find_font_file(*catalog_, "calibri", false, false), plain);  // the plain name ranks first
  // Italic is preferred to Oblique even though the Oblique row comes first.
  EXPECT_EQ(_find_font_file(*catalog_, "Calibri", false, true), italic);
  EXPECT_FALSE(_find_font_file(*catalog_, "Calibri", true, false));  // its file is not there
  // Calibri Light is listed in bold only, and a bold file does not serve a regular request.
  EXPECT_FALSE(_find_font_file(*catalog_, "Calibri Light", false, false));

  // A file libharu cannot read is not registered, and is tried again next time.
  EXPECT_EQ(_get_rl_font(*catalog_, "Calibri", false, false), "Helvetica");
  int lookups = catalog_->lookups;
  EXPECT_EQ(_get_rl_font(*catalog_, "Calibri", false, false), "Helvetica");
  // The additional lookup shows that the failed attempt left nothing behind.
  EXPECT_EQ(catalog_->lookups, lookups + 1);
  EXPECT_FALSE(registered_font_file("Calibri"));
}

TEST_F(Fonts, ConcurrentRequestsRegisterAFamilyOnce) {
  std::vector<std::thread> threads;
  // The threads only tally correct answers; the comparison is made once they have finished.
  std::atomic<int> right{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (_get_rl_font(*catalog_, "Liberation Mono", true, false) == "LiberationMono-Bold") ++right;
    });
  }
  // The threads capture local variables by reference, so they must be joined before the results
  // are read and the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(right, 8);
  // One lookup for eight requests means the other threads reuse the first one's result. This holds
  // only while no earlier test in the process registers Liberation Mono in bold.
  EXPECT_EQ(catalog_->lookups, 1);
}

}  // namespace
}  // namespace quillmark::assembly
