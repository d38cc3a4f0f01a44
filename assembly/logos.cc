/*
 * Turns the bytes of a logo image into prepared RGBA pixels, wraps them in a one-page PDF and
 * stamps that page, as a form, onto the pages of a report. Pixels are decoded first, then lose
 * their background, then take the opacity; the PNG and the PDF both start from that result.
 * _prepare_doc_logo_form has to run before _add_doc_logo, because each stamp names the form it
 * copied into the owner. The height of a stamp comes from scanning the page's content for marks
 * and weighing them against the page box. A logo that cannot be made comes back as an empty
 * optional, not as an exception.
 */
#include "assembly/logos.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <string_view>

#include <stb_image.h>
#include <stb_image_write.h>
#include <qpdf/Pl_String.hh>

#include "assembly/title_config.h"
#include "platform/text.h"
#include "platform/text_case.h"

namespace quillmark::assembly {

namespace {

// Simply returns, so a libharu failure reaches the caller as a null handle or a status other than
// HPDF_OK. Calls made with this handler therefore need their results checked.
void ignore_hpdf_error(HPDF_STATUS, HPDF_STATUS, void*) {}

void warn(const std::string& text) { platform::diagnostic("warn", text); }

const stbi_uc* bytes_of(std::string_view data) { return reinterpret_cast<const stbi_uc*>(data.data()); }

}  // namespace

std::optional<std::pair<int, int>> logo_pixel_size(std::string_view image_bytes) {
  // stb_image takes the length as an int, so a longer buffer is refused before the casts below
  // could cut its size short.
  if (image_bytes.empty() || image_bytes.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes_of(image_bytes), static_cast<int>(image_bytes.size()), &w, &h,
                             &channels)) {
    return std::nullopt;
  }
  return std::make_pair(w, h);
}

std::optional<LogoImage> decode_logo(std::string_view image_bytes) {
  auto size = logo_pixel_size(image_bytes);
  // The product is formed in long long, since two large int sides could overflow an int before the
  // comparison with the limit.
  if (!size || size->first <= 0 || size->second <= 0 ||
      static_cast<long long>(size->first) * size->second > MAX_LOGO_PIXELS) {
    return std::nullopt;
  }
  int w = 0, h = 0, channels = 0;
  // The last argument asks stb_image for four channels whatever the file holds, which is why the
  // copy below can count on w * h * 4 bytes. `channels` receives the file's own count and is not
  // used. The unique_ptr frees the buffer on each way out.
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(bytes_of(image_bytes), static_cast<int>(image_bytes.size()), &w, &h, &channels,
                            4),
      &stbi_image_free);
  // The limit was checked against the header's size, so a decode that reports another size is not
  // accepted.
  if (!pixels || w != size->first || h != size->second) return std::nullopt;
  LogoImage img;
  img.width = w;
  img.height = h;
  img.rgba.assign(pixels.get(), pixels.get() + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  return img;
}

std::optional<std::string> read_logo_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > MAX_LOGO_FILE_BYTES) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  // The buffer is sized from file_size, so a file that shrinks before the read ends makes the read
  // fall short and gives none. An empty file gives an empty string, not none.
  std::string bytes(static_cast<size_t>(size), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  return bytes;
}

bool is_logo_url(std::string_view path) {
  const std::string head = platform::lower_text(std::string(path.substr(0, 8)));
  return head.starts_with("http://") || head.starts_with("https://");
}

std::optional<std::string> _fetch_logo_url(const std::string& url, platform::UrlFetcher& fetcher) {
  try {
    return fetcher.fetch(url, MAX_LOGO_FILE_BYTES, LOGO_FETCH_TIMEOUT);
  } catch (const std::exception& e) {
    warn("_fetch_logo_url(" + url + "): " + e.what());
    return std::nullopt;
  }
}

std::optional<std::string> read_logo_source(const std::string& logo_path, platform::UrlFetcher& fetcher) {
  const std::string path = platform::trim(logo_path);
  if (path.empty()) return std::nullopt;
  if (is_logo_url(path)) return _fetch_logo_url(path, fetcher);
  return read_logo_file(path);
}

// Fits the image into its limit box by the smaller of the two side ratios. An image of 400 × 100
// in the inline box at 100 percent has ratios 0.4 and 0.8, takes 0.4 and is drawn 160 × 40. Small
// images are enlarged in the same way: 40 × 40 becomes 80 × 80.
LogoSize _logo_dims(int iw, int ih, int logo_size, bool above, bool inline_, bool under, bool overlay) {
  const double scale = logo_scale_percent(logo_size) / 100.0;
  // inline_ wins over the other flags, and with no flag set the inline box applies as well.
  const bool tall_box = !inline_ && (above || under || overlay);
  const double box_w = (tall_box ? _LOGO_MAX_ABOVE_W : _LOGO_MAX_INLINE_W) * scale;
  const double box_h = (tall_box ? _LOGO_MAX_ABOVE_H : _LOGO_MAX_INLINE_H) * scale;
  if (iw <= 0 || ih <= 0) return {};
  const double s = std::min(box_w / iw, box_h / ih);
  return {iw * s, ih * s};
}

LogoSize _logo_dims(const std::filesystem::path& logo_path, int logo_size, bool above, bool inline_,
                    bool under, bool overlay) {
  auto bytes = read_logo_file(logo_path);
  if (!bytes) return {};
  auto size = logo_pixel_size(*bytes);
  if (!size) return {};
  return _logo_dims(size->first, size->second, logo_size, above, inline_, under, overlay);
}

// Works in two passes: the corners decide which test applies, then each pixel's alpha is lowered
// by that test. The code indexes by width and height, so rgba must hold width * height * 4 bytes.
// One pixel with an alpha below 200 is enough to leave the whole image alone.
void _knockout_logo_background(LogoImage& img, int hard, int soft) {
  const size_t count = img.rgba.size() / 4;
  unsigned char* px = img.rgba.data();
  unsigned char min_alpha = 255;
  for (size_t i = 0; i < count; ++i) min_alpha = std::min(min_alpha, px[i * 4 + 3]);
  if (min_alpha < 200 || img.width < 2 || img.height < 2) return;

  const size_t w = static_cast<size_t>(img.width), h = static_cast<size_t>(img.height);
  const size_t corners[4] = {0, w - 1, (h - 1) * w, (h - 1) * w + w - 1};
  double avg[3] = {0, 0, 0};
  for (size_t corner : corners) {
    for (int c = 0; c < 3; ++c) avg[c] += px[corner * 4 + static_cast<size_t>(c)] / 4.0;
  }
  double spread = 0;
  for (size_t corner : corners) {
    for (int c = 0; c < 3; ++c)
      spread = std::max(spread, std::abs(px[corner * 4 + static_cast<size_t>(c)] - avg[c]));
  }
  // The corners count as one background when no channel strays 20 or more from its average and the
  // darkest average channel is at least `soft`. A dark or uneven border therefore falls to the
  // near-white test.
  const bool corner_mode = spread < 20 && std::min({avg[0], avg[1], avg[2]}) >= soft;

  for (size_t i = 0; i < count; ++i) {
    unsigned char* p = px + i * 4;
    const int a = p[3];
    if (a == 0) continue;
    if (corner_mode) {
      // The distance is the largest difference in a single channel, not a sum. Up to 14 the pixel
      // vanishes, beyond 32 it is untouched, and between them alpha rises in a straight line so
      // that edges stay smooth: at a distance of 23 an alpha of 255 becomes 255 * 9 / 18, stored
      // as 127.
      const double d = std::max({std::abs(p[0] - avg[0]), std::abs(p[1] - avg[1]), std::abs(p[2] - avg[2])});
      if (d <= 14) {
        p[3] = 0;
      } else if (d <= 32) {
        p[3] = static_cast<unsigned char>(a * (d - 14) / 18);
      }
    } else {
      // The darkest channel decides, so a saturated colour with one low channel is kept. With the
      // default limits a value of 236 keeps 9/17 of its alpha. When `hard` equals `soft` the first
      // branch takes those pixels, so the division by their difference is not reached.
      const int m = std::min({p[0], p[1], p[2]});
      if (m >= hard) {
        p[3] = 0;
      } else if (m >= soft) {
        p[3] = static_cast<unsigned char>(a * (1.0 - static_cast<double>(m - soft) / (hard - soft)));
      }
    }
  }
}

void apply_logo_opacity(LogoImage& img, int opacity_pct) {
  const int opacity = std::clamp(opacity_pct, 0, 100);
  if (opacity >= 100) return;
  // Starts at the first alpha byte and steps by four, leaving colours alone. The integer division
  // rounds down: 255 at 50 percent becomes 127.
  for (size_t i = 3; i < img.rgba.size(); i += 4)
    img.rgba[i] = static_cast<unsigned char>(img.rgba[i] * opacity / 100);
}

std::optional<LogoImage> prepare_logo_pixels(std::string_view image_bytes, int opacity_pct,
                                             bool knock_out_bg) {
  auto img = decode_logo(image_bytes);
  if (!img) {
    warn(image_bytes.empty() ? "_prepare_logo_image: no image"
                             : "_prepare_logo_image: not a readable image of at most " +
                                   std::to_string(MAX_LOGO_PIXELS) + " pixels");
    return std::nullopt;
  }
  // The knockout has to come before the opacity. At 78 percent an opaque alpha of 255 drops to
  // 198, below the 200 at which the knockout takes an image as already transparent, and the
  // background would stay.
  if (knock_out_bg) _knockout_logo_background(*img);
  apply_logo_opacity(*img, opacity_pct);
  return img;
}

std::optional<std::string> _prepare_logo_image(std::string_view image_bytes, int opacity_pct,
                                               bool knock_out_bg) {
  auto img = prepare_logo_pixels(image_bytes, opacity_pct, knock_out_bg);
  if (!img) return std::nullopt;
  std::string png;
  // The encoder hands its output to this callback, which appends to the string passed as context,
  // so the result does not depend on how many pieces it arrives in.
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
  };
  if (!stbi_write_png_to_func(append, &png, img->width, img->height, 4, img->rgba.data(), img->width * 4)) {
    warn("_prepare_logo_image: PNG encoding failed");
    return std::nullopt;
  }
  return png;
}

// PDF images carry no alpha channel, so the pixels are split into an RGB image and a grey image of
// the same size that serves as its soft mask. A fully opaque logo gets no mask. libharu copies the
// samples, so the two vectors may end with the call, and `doc` owns the returned image.
HPDF_Image load_logo_into(HPDF_Doc doc, const LogoImage& img) {
  const size_t count = static_cast<size_t>(img.width) * static_cast<size_t>(img.height);
  std::vector<HPDF_BYTE> rgb(count * 3), alpha(count);
  bool any_transparent = false;
  for (size_t i = 0; i < count; ++i) {
    std::copy_n(img.rgba.data() + i * 4, 3, rgb.data() + i * 3);
    alpha[i] = img.rgba[i * 4 + 3];
    any_transparent = any_transparent || alpha[i] != 255;
  }
  const auto w = static_cast<HPDF_UINT>(img.width), h = static_cast<HPDF_UINT>(img.height);
  HPDF_Image image = HPDF_LoadRawImageFromMem(doc, rgb.data(), w, h, HPDF_CS_DEVICE_RGB, 8);
  if (!image || !any_transparent) return image;
  HPDF_Image mask = HPDF_LoadRawImageFromMem(doc, alpha.data(), w, h, HPDF_CS_DEVICE_GRAY, 8);
  if (!mask || HPDF_Image_AddSMask(image, mask) != HPDF_OK) return nullptr;
  return image;
}

std::optional<DocLogoPdf> _build_doc_logo_form(std::string_view image_bytes, int logo_size, int logo_opacity,
                                               bool knock_out_bg) {
  if (image_bytes.empty()) return std::nullopt;
  const double scale = logo_scale_percent(logo_size) / 100.0;
  DocLogoPdf out;
  out.box_w = _DOC_LOGO_BOX_W * scale;
  out.box_h = _DOC_LOGO_BOX_H * scale;
  auto size = logo_pixel_size(image_bytes);
  if (!size || size->first <= 0 || size->second <= 0) return std::nullopt;
  // The smaller ratio keeps the whole logo inside the box. At 100 percent an image of 300 × 100
  // has ratios 0.48 and 0.72 and becomes 144 × 48 points.
  const double s = std::min(out.box_w / size->first, out.box_h / size->second);
  out.logo_w = size->first * s;
  out.logo_h = size->second * s;
  auto img = prepare_logo_pixels(image_bytes, logo_opacity_percent(logo_opacity), knock_out_bg);
  if (!img) return std::nullopt;

  std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, decltype(&HPDF_Free)> doc(
      HPDF_New(ignore_hpdf_error, nullptr), &HPDF_Free);
  // Compressed from the start: libharu compresses an image only when loaded after this.
  HPDF_Page page =
      doc && HPDF_SetCompressionMode(doc.get(), HPDF_COMP_ALL) == HPDF_OK ? HPDF_AddPage(doc.get()) : nullptr;
  HPDF_Image image = page ? load_logo_into(doc.get(), *img) : nullptr;
  // The chain stops at the first failure, so each step runs only on a page and image that exist.
  // The page takes the logo's exact size and the image is drawn from its origin, leaving no margin
  // in the form made from it.
  if (!image || HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(out.logo_w)) != HPDF_OK ||
      HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(out.logo_h)) != HPDF_OK ||
      HPDF_Page_DrawImage(page, image, 0, 0, static_cast<HPDF_REAL>(out.logo_w),
                          static_cast<HPDF_REAL>(out.logo_h)) != HPDF_OK ||
      HPDF_SaveToStream(doc.get()) != HPDF_OK) {
    warn("_build_doc_logo_form: libharu error " + std::to_string(doc ? HPDF_GetError(doc.get()) : 0));
    return std::nullopt;
  }
  out.pdf.resize(HPDF_GetStreamSize(doc.get()));
  // `read` goes in as the room available and comes out as the number of bytes delivered, to which
  // the string is then cut.
  HPDF_UINT32 read = static_cast<HPDF_UINT32>(out.pdf.size());
  HPDF_ReadFromStream(doc.get(), reinterpret_cast<HPDF_BYTE*>(out.pdf.data()), &read);
  out.pdf.resize(read);
  return out;
}

namespace {

// Beyond this many pixels two logo images are not compared: both decoded at once would
// cost more memory than the second copy saves.
constexpr double MAX_SHARED_LOGO_PIXELS = 4'000'000;

// The image's samples, decoded; none for one too large to compare or not decodable.
std::optional<std::string> samples(QPDFObjectHandle image) {
  QPDFObjectHandle dict = image.getDict();
  QPDFObjectHandle width = dict.getKey("/Width"), height = dict.getKey("/Height");
  // The sides are multiplied as doubles, so huge values in a dictionary cannot overflow the
  // product.
  if (!width.isInteger() || !height.isInteger() ||
      static_cast<double>(width.getIntValue()) * static_cast<double>(height.getIntValue()) >
          MAX_SHARED_LOGO_PIXELS) {
    return std::nullopt;
  }
  try {
    // qpdf throws when the stream uses a filter outside this decode level, JPEG for example. Such
    // an image gives none and so never counts as equal to another.
    std::shared_ptr<Buffer> data = image.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Two images of the same samples: the same size and colour, the same pixels and mask.
bool same_image(QPDFObjectHandle a, QPDFObjectHandle b) {
  if (!a.isStream() || !b.isStream()) return false;
  QPDFObjectHandle da = a.getDict(), db = b.getDict();
  if (da.getKey("/Subtype").unparse() != "/Image" || db.getKey("/Subtype").unparse() != "/Image")
    return false;
  // These cheap entries are compared before any pixels are decoded. An entry absent from both
  // dictionaries reads as null on each side and counts as equal.
  for (const char* key : {"/Width", "/Height", "/BitsPerComponent", "/ColorSpace", "/Decode"}) {
    if (da.getKey(key).unparseResolved() != db.getKey(key).unparseResolved()) return false;
  }
  const std::optional<std::string> pixels_a = samples(a);
  // If only the second image fails to decode, the comparison of a filled optional with an empty
  // one is unequal, so this also returns false.
  if (!pixels_a || pixels_a != samples(b)) return false;
  QPDFObjectHandle mask_a = da.getKey("/SMask"), mask_b = db.getKey("/SMask");
  if (mask_a.isNull() != mask_b.isNull()) return false;
  // A soft mask is itself an image, so the same comparison serves for it, and one image with a
  // mask never matches one without.
  return mask_a.isNull() || same_image(mask_a, mask_b);
}

// The title block on the index pages draws the logo from the same prepared pixels: when the
// owner already holds that image, the form names it, so the report stores the logo once.
void reuse_owner_image(QPDF& owner_pdf, QPDFObjectHandle form) {
  QPDFObjectHandle xobjects = form.getDict().getKey("/Resources").getKey("/XObject");
  if (!xobjects.isDictionary()) return;
  for (const std::string& name : xobjects.getKeys()) {
    QPDFObjectHandle image = xobjects.getKey(name);
    if (!image.isStream() || image.getDict().getKey("/Subtype").unparse() != "/Image") continue;
    for (const QPDFObjectHandle& page : owner_pdf.getAllPages()) {
      QPDFObjectHandle page_xobjects =
          QPDFPageObjectHelper(page).getAttribute("/Resources", false).getKey("/XObject");
      if (!page_xobjects.isDictionary()) continue;
      for (const std::string& key : page_xobjects.getKeys()) {
        QPDFObjectHandle held = page_xobjects.getKey(key);
        // Only an indirect object can be shared by reference; a direct one has no number for the
        // form to name. After the replacement the form no longer refers to its own copy. The
        // search ends at the first match.
        if (held.isIndirect() && same_image(held, image)) {
          xobjects.replaceKey(name, held);
          return;
        }
      }
    }
  }
}

}  // namespace

std::optional<LogoForm> _prepare_doc_logo_form(QPDF& owner_pdf, std::string_view image_bytes, int logo_size,
                                               int logo_opacity, bool knock_out_bg) {
  auto built = _build_doc_logo_form(image_bytes, logo_size, logo_opacity, knock_out_bg);
  if (!built) return std::nullopt;
  try {
    QPDF logo_pdf;
    // qpdf reads from this buffer without copying it, so `built` has to outlive logo_pdf, as it
    // does here.
    logo_pdf.processMemoryFile("document logo", built->pdf.data(), built->pdf.size());
    // The copies own their data, so this small document may go away at once.
    logo_pdf.setImmediateCopyFrom(true);
    QPDFPageObjectHelper logo_page(logo_pdf.getAllPages().at(0));
    LogoForm form;
    form.form = owner_pdf.copyForeignObject(logo_page.getFormXObjectForPage());
    // Runs after the copy, because the form must already belong to owner_pdf before it can refer
    // to one of that document's images.
    reuse_owner_image(owner_pdf, form.form);
    form.logo_w = built->logo_w;
    form.logo_h = built->logo_h;
    form.box_w = built->box_w;
    form.box_h = built->box_h;
    form.bb_w = built->logo_w;
    form.bb_h = built->logo_h;
    QPDFObjectHandle bbox = form.form.getDict().getKey("/BBox");
    // The box as written in the PDF may differ slightly from the computed size, since its numbers
    // were rounded to text. stamp_doc_logo divides by these values, so the ones in the form are
    // preferred to the computed ones set above.
    if (bbox.isRectangle()) {
      QPDFObjectHandle::Rectangle r = bbox.getArrayAsRectangle();
      form.bb_w = r.urx - r.llx;
      form.bb_h = r.ury - r.lly;
    }
    return form;
  } catch (const std::exception& e) {
    warn(std::string("_prepare_doc_logo_form: ") + e.what());
    return std::nullopt;
  }
}

PageBox _page_content_box(QPDFPageObjectHelper& page) {
  PageBox box;
  try {
    QPDFObjectHandle rect = page.getAttribute("/CropBox", false);
    if (!rect.isRectangle()) rect = page.getAttribute("/MediaBox", false);
    if (rect.isRectangle()) {
      QPDFObjectHandle::Rectangle r = rect.getArrayAsRectangle();
      // The two corners of a rectangle may be given in any order; sorting them lets later code
      // rely on left ≤ right and bottom ≤ top.
      box = {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx), std::max(r.lly, r.ury)};
    }
  } catch (const std::exception&) {
    // Letter stands in for a box that cannot be read.
  }
  return box;
}

std::string _page_content_bytes(QPDFPageObjectHelper& page) {
  std::string content;
  try {
    for (QPDFObjectHandle stream : page.getPageContents()) {
      if (!stream.isStream()) continue;
      // Decoded straight onto the rest; a stream that cannot be decoded leaves no content.
      Pl_String sink("page content", nullptr, content);
      bool decoded = false;
      // The call can succeed while passing on bytes that are still encoded, so `decoded` is
      // checked too. Returning "" also drops the streams already joined, so a page is scanned
      // whole or not at all.
      if (!stream.pipeStreamData(&sink, &decoded, 0, qpdf_dl_generalized) || !decoded) return "";
    }
  } catch (const std::exception&) {
    return "";
  }
  return content;
}

namespace {

// Every page's content passes through here on each build: one look-up per byte.
constexpr std::array<bool, 256> SEPARATORS = [] {
  std::array<bool, 256> table{};
  // Brackets, slashes and the like part tokens without being tokens themselves, so a name such as
  // /Im1 comes out as Im1.
  for (unsigned char c : std::string_view(" \n\r\t\f()<>[]{}/%")) table[c] = true;
  // NUL is white space in PDF too, but it cannot stand in the literal above, where it would end
  // the string_view.
  table[0] = true;
  return table;
}();

bool is_separator(char c) { return SEPARATORS[static_cast<unsigned char>(c)]; }

// Takes plain decimal numbers only. The character test keeps out forms that from_chars would
// accept but PDF does not have, such as 1e5 or inf, and the check of `end` refuses text that is
// only partly a number, such as 1-2.
std::optional<double> number_of(std::string_view text) {
  if (text.empty() || text.size() > 32) return std::nullopt;
  for (char c : text) {
    if (!(c == '.' || c == '-' || (c >= '0' && c <= '9'))) return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// `text` points into the scanned content, which must outlive the token.
struct Token {
  size_t begin = 0, end = 0;
  std::string_view text;
};

// The content's tokens one at a time, with the last few kept for the operands of the
// operator just read. Content streams run to megabytes: nothing grows with their length.
class TokenReader {
 public:
  explicit TokenReader(std::string_view content) : content_(content) {}

  bool next() {
    while (at_ < content_.size() && is_separator(content_[at_])) ++at_;
    const size_t begin = at_;
    while (at_ < content_.size() && !is_separator(content_[at_])) ++at_;
    if (at_ == begin) return false;
    ++count_;
    // The slots form a ring in which the newest token overwrites the one read eight tokens
    // earlier. count_ is raised first, so count_ % KEPT is the current token's slot.
    recent_[count_ % KEPT] = {begin, at_, content_.substr(begin, at_ - begin)};
    return true;
  }
  const Token& current() const { return recent_[count_ % KEPT]; }

  // The operands of the current operator when the `count` tokens before it are all numbers
  // that begin at `not_before` or later.
  bool numbers_before(size_t count, size_t not_before, double* out) const {
    // The operands and the operator must fit the ring together, so `count` stays below KEPT, and
    // enough tokens must have been read. For the tenth token and four operands the loop visits
    // slots 6, 7, 0 and 1. `out` may be partly filled when the answer is false.
    if (count >= KEPT || count_ <= count) return false;
    for (size_t k = 0; k < count; ++k) {
      const Token& token = recent_[(count_ - count + k) % KEPT];
      if (token.begin < not_before) return false;
      const std::optional<double> number = number_of(token.text);
      if (!number) return false;
      out[k] = *number;
    }
    return true;
  }

 private:
  static constexpr size_t KEPT = 8;
  std::string_view content_;
  size_t at_ = 0;
  size_t count_ = 0;
  Token recent_[KEPT];
};

bool is_colour_operator(std::string_view text) {
  return text.size() == 2 && (text[0] == 'r' || text[0] == 'R') && (text[1] == 'g' || text[1] == 'G');
}

}  // namespace

// Reads the content once and keeps only the marks. The windows all have the same length and open
// in reading order, so the oldest is always the first to end and expired ones can be dropped from
// the front.
LogoAnchorMarks read_logo_anchor_marks(std::string_view content) {
  // A red fill or stroke colour opens a window of 400 bytes in which a wide, low rectangle
  // is an accent bar; a text matrix without scale or turn marks a line of text.
  struct RedWindow {
    size_t colour_end, window_end;
  };
  LogoAnchorMarks marks;
  std::deque<RedWindow> windows;
  TokenReader reader(content);
  while (reader.next()) {
    const Token& token = reader.current();
    while (!windows.empty() && windows.front().window_end < token.end) windows.pop_front();
    if (is_colour_operator(token.text)) {
      double rgb[3];
      // The limits are on PDF's scale of 0 to 1: red at least 0.65, green and blue at most 0.4.
      // Thus 0.8 0.1 0.1 rg opens a window.
      if (reader.numbers_before(3, 0, rgb) && rgb[0] >= 0.65 && rgb[1] <= 0.4 && rgb[2] <= 0.4)
        windows.push_back({token.end, token.end + 400});
    } else if (token.text == "re") {
      for (const RedWindow& window : windows) {
        double rect[4];
        if (!reader.numbers_before(4, window.colour_end, rect)) continue;
        // The operands of `re` are x, y, width and height. After a red colour, 36 740 540 6 re is
        // a bar with its bottom at 740 and its middle at 743. A bar inside several windows is
        // recorded more than once, which does not change the maximum taken in logo_anchor_in.
        if (rect[3] >= 1 && rect[3] <= 40 && rect[2] >= 30)
          marks.accent_bars.emplace_back(rect[1], rect[1] + rect[3] / 2);
      }
    } else if (token.text == "Tm") {
      double m[6];
      // The last operand is the vertical position, so 1 0 0 1 72 700 Tm records 700.
      if (reader.numbers_before(6, 0, m) && m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1)
        marks.text_lines.push_back(m[5]);
    }
  }
  return marks;
}

// Only marks in the top 130 points of the box count, which on Letter means a y of at least 662. An
// accent bar there wins over text, and of several the one with the highest middle is used.
std::optional<double> logo_anchor_in(const LogoAnchorMarks& marks, const PageBox& box) {
  const double header_floor = box.top - 130;
  std::optional<double> accent;
  for (const auto& [bottom, middle] : marks.accent_bars) {
    if (bottom >= header_floor) accent = std::max(accent.value_or(middle), middle);
  }
  if (accent) return accent;

  std::vector<double> text_ys;
  for (double y : marks.text_lines) {
    if (y >= header_floor) text_ys.push_back(y);
  }
  if (text_ys.empty()) return std::nullopt;
  const double highest = *std::max_element(text_ys.begin(), text_ys.end());
  double lowest = highest;
  for (double y : text_ys) {
    // Only lines within 48 points of the highest belong to the header. With lines at 750, 730 and
    // 690 on Letter the last is left out, and the anchor is (750 + 730) / 2 + 6 = 746.
    if (y >= highest - 48) lowest = std::min(lowest, y);
  }
  return (highest + lowest) / 2 + 6;
}

std::optional<double> find_logo_anchor_in(std::string_view content, const PageBox& box) {
  return logo_anchor_in(read_logo_anchor_marks(content), box);
}

std::optional<double> _find_doc_logo_anchor_y(QPDFPageObjectHelper& page) {
  return find_logo_anchor_in(_page_content_bytes(page), _page_content_box(page));
}

namespace {

// Fixed notation is needed because PDF has no exponent form for numbers.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The page's own /XObject dictionary, made (and inherited resources copied down) when needed.
QPDFObjectHandle page_xobjects(QPDFPageObjectHelper& page) {
  QPDFObjectHandle dict = page.getObjectHandle();
  // `true` makes qpdf give the page its own copy of inherited or indirect resources, so other
  // pages do not gain the logo's name. The copy is shallow: an /XObject dictionary that is itself
  // indirect may still be shared, a case logo_name handles by reusing its entry.
  QPDFObjectHandle resources = page.getAttribute("/Resources", true);
  if (!resources.isDictionary()) {
    resources = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Resources", resources);
  }
  QPDFObjectHandle xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary()) {
    xobjects = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
  }
  return xobjects;
}

// Tries /DocLogo, /DocLogo2 and so on until a name is free or already holds this form. The form
// must be indirect, since equality is judged by object number.
std::string logo_name(QPDFObjectHandle xobjects, const QPDFObjectHandle& form) {
  for (int n = 1;; ++n) {
    std::string name = n == 1 ? "/DocLogo" : "/DocLogo" + std::to_string(n);
    if (!xobjects.hasKey(name)) {
      xobjects.replaceKey(name, form);
      return name;
    }
    if (xobjects.getKey(name).getObjGen() == form.getObjGen()) return name;
  }
}

}  // namespace

namespace {

// Stamps the form, centred on `anchor` (in `box`) when the page has one.
void stamp_doc_logo(QPDF& owner_pdf, QPDFPageObjectHelper& page, const LogoForm& logo, const PageBox& box,
                    std::optional<double> anchor) {
  const double lw = logo.logo_w, lh = logo.logo_h;
  // Falls back to the logo's size, then to 1, so the divisions for sx and sy never meet a zero.
  const double bb_w = logo.bb_w > 0 ? logo.bb_w : (lw > 0 ? lw : 1);
  const double bb_h = logo.bb_h > 0 ? logo.bb_h : (lh > 0 ? lh : 1);
  double slot_w = logo.box_w > 0 ? logo.box_w : (lw > 0 ? lw : _DOC_LOGO_BOX_W);
  double slot_h = logo.box_h > 0 ? logo.box_h : (lh > 0 ? lh : _DOC_LOGO_BOX_H);
  slot_w = std::min(slot_w, std::max(1.0, box.right - box.left));
  slot_h = std::min(slot_h, std::max(1.0, box.top - box.bottom));

  // Capped at 1, so a stamp is only ever shrunk to its slot, never enlarged.
  const double fit = lw > 0 && lh > 0 ? std::min({1.0, slot_w / lw, slot_h / lh}) : 1.0;
  const double dw = lw * fit, dh = lh * fit;
  const double sx = dw / bb_w, sy = dh / bb_h;
  double x = box.left + _DOC_LOGO_LEFT_INSET;
  if (x + dw > box.right) x = std::max(box.left, box.right - dw);
  // Without an anchor the logo is centred in a slot at the top of the box. A logo of 144 × 48 in a
  // slot of 144 × 72 on Letter lands at y = 720 + 12 = 732; with an anchor of 746 it lands at 722.
  // The next line keeps it inside the page when the anchor lies near or beyond an edge.
  double y = anchor ? *anchor - dh / 2 : box.top - slot_h + (slot_h - dh) / 2;
  y = std::max(box.bottom, std::min(y, box.top - dh));

  const std::string name = logo_name(page_xobjects(page), logo.form);
  // q and Q confine the matrix to this stamp. It scales by sx and sy, because the form is drawn at
  // the size of its own bounding box.
  const std::string text = "q " + fixed(sx, 6) + " 0 0 " + fixed(sy, 6) + " " + fixed(x, 3) + " " +
                           fixed(y, 3) + " cm " + name + " Do Q\n";
  if (!logo.placements) {
    // `false` appends the stream after the page's own content, so the logo is painted on top.
    page.addPageContents(owner_pdf.newStream(text), false);
    return;
  }
  // Pages whose position, scale and name give the same text share one stream. The map hands back
  // an uninitialized handle for a new text, which is when the stream is made. The streams belong
  // to owner_pdf, so the map must not serve another document.
  QPDFObjectHandle& placement = (*logo.placements)[text];
  if (!placement.isInitialized()) placement = owner_pdf.newStream(text);
  page.addPageContents(placement, false);
}

}  // namespace

void _add_doc_logo(QPDF& owner_pdf, QPDFPageObjectHelper& page, const LogoForm& logo) {
  const PageBox box = _page_content_box(page);
  stamp_doc_logo(owner_pdf, page, logo, box, find_logo_anchor_in(_page_content_bytes(page), box));
}

// Takes the box from the page being stamped, while the marks may have been read earlier, so the
// content is not decoded here.
void _add_doc_logo(QPDF& owner_pdf, QPDFPageObjectHelper& page, const LogoForm& logo,
                   const LogoAnchorMarks& marks) {
  const PageBox box = _page_content_box(page);
  stamp_doc_logo(owner_pdf, page, logo, box, logo_anchor_in(marks, box));
}

}  // namespace quillmark::assembly
