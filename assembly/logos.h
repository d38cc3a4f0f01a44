// The report's logo: sized for the index page, made transparent where its background was,
// drawn once into a form and stamped at the top of document pages.
//
// Logos arrive as the bytes of an image file (PNG, JPEG, GIF, BMP); reading a file or an
// address into bytes is the caller's. Every decode first reads the image's size from its
// header and refuses one larger than MAX_LOGO_PIXELS, so a hostile image cannot exhaust
// memory.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hpdf.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "assembly/report_parts.h"
#include "platform/url_fetch.h"

namespace quillmark::assembly {

inline constexpr double _LOGO_MAX_INLINE_W = 160, _LOGO_MAX_INLINE_H = 80;
inline constexpr double _LOGO_MAX_ABOVE_W = 180, _LOGO_MAX_ABOVE_H = 120;
inline constexpr double _DOC_LOGO_BOX_W = 144, _DOC_LOGO_BOX_H = 72;
inline constexpr double _DOC_LOGO_LEFT_INSET = 18;
inline const std::vector<std::string> TITLE_LOGO_EXTS = {".bmp", ".gif", ".jpg", ".png", ".jpeg"};

// 25 megapixels (100 MB as RGBA): far beyond any logo, small enough to decode safely.
inline constexpr long long MAX_LOGO_PIXELS = 25'000'000;
// A logo file larger than this is not read.
inline constexpr std::uintmax_t MAX_LOGO_FILE_BYTES = 64u << 20;

// Decoded pixels, four bytes (red, green, blue, alpha) per pixel, rows top to bottom.
struct LogoImage {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
};

// The pixel size from the image's header, without decoding; none when it is not an image.
std::optional<std::pair<int, int>> logo_pixel_size(std::string_view image_bytes);

// The image as RGBA; none when it is not an image or is larger than MAX_LOGO_PIXELS.
std::optional<LogoImage> decode_logo(std::string_view image_bytes);

// The bytes of a logo file; none when it is not a regular file or too large to be a logo.
std::optional<std::string> read_logo_file(const std::filesystem::path& path);

// A logo given as a web address waits at most this long for the whole answer.
inline constexpr std::chrono::seconds LOGO_FETCH_TIMEOUT{10};

// True for an address beginning "http://" or "https://" (any case).
bool is_logo_url(std::string_view path);

// The body of the answer to a logo's address, kept in memory rather than in a temporary
// file; none, with "[warn] _fetch_logo_url(<address>): <reason>", when it cannot be had
// within LOGO_FETCH_TIMEOUT and MAX_LOGO_FILE_BYTES.
std::optional<std::string> _fetch_logo_url(const std::string& url, platform::UrlFetcher& fetcher);

// The logo's bytes from `logo_path` (trimmed): downloaded when it is an address, read when
// it is a file; none for a blank path and whenever they cannot be had.
std::optional<std::string> read_logo_source(const std::string& logo_path, platform::UrlFetcher& fetcher);

struct LogoSize {
  double w = 0, h = 0;
};

// The index-page logo size for an image of iw × ih pixels: the limit box of the mode times
// the scale (`logo_size` percent, 0 meaning 100, limited to 10–500), filled in one direction
// with the proportions kept. (0, 0) when a side is 0.
LogoSize _logo_dims(int iw, int ih, int logo_size, bool above, bool inline_, bool under, bool overlay);
// The same for a logo file; (0, 0) when it cannot be read as an image.
LogoSize _logo_dims(const std::filesystem::path& logo_path, int logo_size, bool above, bool inline_,
                    bool under, bool overlay);

// Makes a uniform light background (judged from the corners), or else near-white pixels,
// transparent; only alpha changes. An image that already has real transparency (an alpha
// below 200) or is smaller than 2 × 2 is left as it is.
void _knockout_logo_background(LogoImage& img, int hard = 245, int soft = 228);

// Every alpha times opacity_pct/100 (limited to 0–100; 100 changes nothing).
void apply_logo_opacity(LogoImage& img, int opacity_pct);

// Decoded, knocked out when asked, opacity applied. None (with a "[warn]" line) when the
// bytes are not a usable image.
std::optional<LogoImage> prepare_logo_pixels(std::string_view image_bytes, int opacity_pct = 100,
                                             bool knock_out_bg = true);

// The prepared logo as an in-memory PNG; none (with a "[warn] _prepare_logo_image: " line)
// on any failure.
std::optional<std::string> _prepare_logo_image(std::string_view image_bytes, int opacity_pct = 100,
                                               bool knock_out_bg = true);

// The pixels as a libharu image of `doc` (colour, plus a soft mask when any pixel is not
// opaque); null when libharu refuses.
HPDF_Image load_logo_into(HPDF_Doc doc, const LogoImage& img);

// A one-page PDF exactly logo_w × logo_h points that the logo fills, with the sizes the
// document pages need.
struct DocLogoPdf {
  std::string pdf;
  double logo_w = 0, logo_h = 0, box_w = 0, box_h = 0;
};
// None (with a "[warn] _build_doc_logo_form: " line where something failed) for empty
// bytes or an image that cannot be read.
std::optional<DocLogoPdf> _build_doc_logo_form(std::string_view image_bytes, int logo_size, int logo_opacity,
                                               bool knock_out_bg = true);

// The document logo made once per report: one form in the report that every stamped page
// names, so the image is stored once.
using LogoForm = DocLogoForm;
// None (with a "[warn] _prepare_doc_logo_form: " line) when the logo cannot be made.
std::optional<LogoForm> _prepare_doc_logo_form(QPDF& owner_pdf, std::string_view image_bytes, int logo_size,
                                               int logo_opacity, bool knock_out_bg = true);

// The page's /CropBox, else its /MediaBox (inherited ones count), as left, bottom, right,
// top; Letter when neither can be read.
struct PageBox {
  double left = 0, bottom = 0, right = 612, top = 792;
};
PageBox _page_content_box(QPDFPageObjectHelper& page);

// All the page's content streams decoded and joined; "" when there are none or they
// cannot be read.
std::string _page_content_bytes(QPDFPageObjectHelper& page);

// The y of the source document's own header band (a red accent bar, else its top text
// lines) on which to centre the logo; none when the page has neither.
std::optional<double> _find_doc_logo_anchor_y(QPDFPageObjectHelper& page);
// The same, reading already decoded content.
std::optional<double> find_logo_anchor_in(std::string_view content, const PageBox& box);
// The same in two steps: what of the content can place the logo, whatever the box (read
// from a source page before it is copied), then where it places it in `box`.
LogoAnchorMarks read_logo_anchor_marks(std::string_view content);
std::optional<double> logo_anchor_in(const LogoAnchorMarks& marks, const PageBox& box);

// Stamps the form at the top left of the page under the first free /DocLogo name (a name
// that already holds this same form is reused, so pages that share resources share it).
void _add_doc_logo(QPDF& owner_pdf, QPDFPageObjectHelper& page, const LogoForm& form);
// The same with the page's marks read before (from its source page).
void _add_doc_logo(QPDF& owner_pdf, QPDFPageObjectHelper& page, const LogoForm& form,
                   const LogoAnchorMarks& marks);

}  // namespace quillmark::assembly
