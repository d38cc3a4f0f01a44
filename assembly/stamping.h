// Page stamping: marks written into the content of pages of the report being assembled —
// the page-number label on a white patch, the grey footer line with the source file's
// path, and the diagonal watermark.
//
// Every mark is a content stream appended to the page, with the fonts or graphics state it
// needs named in the page's own resources; nothing is an annotation, so a viewer cannot
// list, move or delete a stamp.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "assembly/fonts.h"
#include "assembly/report_parts.h"

namespace quillmark::assembly {

// Page-number format key → the label's pieces: text before the current number, and the
// text between it and the total (none when the total is not shown).
struct PageFormat {
  std::string prefix;
  std::optional<std::string> of;
};
inline const std::map<std::string, std::optional<PageFormat>, std::less<>> PG_FORMATS = {
    {"Page # of ##", PageFormat{"Page ", " of "}},
    {"Page #", PageFormat{"Page ", std::nullopt}},
    {"# of ##", PageFormat{"", " of "}},
    {"#", PageFormat{"", std::nullopt}},
    {"None", std::nullopt},
};

// The label for display page `current` of `total`, or none for "None" and unknown keys.
std::optional<std::string> _pg_format_label(std::string_view fmt, long long current, long long total);

// The page's media box as origin and size. Throws std::runtime_error when the page has no
// media box of four numbers (own or inherited).
struct MediaBox {
  double ox = 0, oy = 0, width = 0, height = 0;
};
MediaBox media_box_of(QPDFObjectHandle page);

// The same for a page of media box `box` and own /Rotate `rotation` (normalised, or 0
// when not asked for).
PdfRect _pg_rect(const MediaBox& box, int rotation, std::string_view location, double ann_w, double ann_h,
                 double pad, bool rotate_landscape);

// The page-number box for `location` ("bottom-right", ... "top-left"; anything else is
// "bottom-right"). With `rotate_landscape`, a landscape page without rotation gets a
// sideways box, and the page's own /Rotate (unreadable counts as 0) chooses the placement.
// Throws as media_box_of does.
PdfRect _pg_rect(QPDFObjectHandle page, std::string_view location, double ann_w, double ann_h, double pad,
                 bool rotate_landscape);

// What the stamps of one report share: one font object per base font (and encoding) and one
// graphics-state object, put under the stamp resource names of every page stamped, and the
// font metrics used for widths. Belongs to one build on one thread; `pdf` must outlive it.
class StampContext {
 public:
  // Whether a page's direct resource dictionaries may be held by other pages too. Pages copied
  // from another document own theirs (the copy builds every direct dictionary afresh), and
  // stamp names then go straight into them; otherwise the first name makes the page a copy.
  enum class DirectResources { may_be_shared, owned_by_page };
  explicit StampContext(QPDF& pdf, DirectResources direct = DirectResources::may_be_shared);
  ~StampContext();
  StampContext(const StampContext&) = delete;
  StampContext& operator=(const StampContext&) = delete;

  QPDF& pdf() { return pdf_; }

  // Width of `codes` in `base_font` at `size` points. Throws std::invalid_argument for a
  // name that is not one of the twelve standard Latin fonts.
  double text_width(const EncodedText& text, const std::string& base_font, double size);
  // The widths of the 256 codes of `base_font` in thousandths of the size; throws as
  // text_width does.
  const double* char_widths(const std::string& base_font, bool win_ansi);

  // The shared font dictionary of `base_font` in the text's encoding.
  QPDFObjectHandle font(const std::string& base_font, bool win_ansi);
  // The shared watermark graphics state (fill and stroke opacity 0.22).
  QPDFObjectHandle watermark_state();

  // Appends a mark's content to the page as a stream of its own: after everything the page
  // has, in call order. Marks that many pages repeat byte for byte (a watermark, the patch,
  // a document's footer line) are `Reuse::shared`: one stream object serves them all, so a
  // long report carries one copy. A page's own mark (its number) gets a stream of its own.
  enum class Reuse { shared, page_only };
  void append_content(QPDFObjectHandle page, const std::string& content, Reuse reuse);
  // media_box_of(page), read once for the marks of one page: a page takes several marks
  // one after the other, each placed by the box, and none of them changes it.
  MediaBox media_box(QPDFObjectHandle page);

  // Puts `object` under `name` in the page's `kind` resources ("/Font", "/ExtGState"), the
  // page's alone.
  void set_resource(QPDFObjectHandle page, const std::string& kind, const std::string& name,
                    QPDFObjectHandle object);

 private:
  struct StampEntry {
    std::string kind, name;
    QPDFObjectHandle object;
  };
  struct PageState {
    QPDFObjectHandle base;                      // the resources the page had before its stamps
    std::map<std::string, StampEntry> entries;  // the stamp names added to them
    QPDFObjectHandle resources;                 // what the page holds now
  };
  PageState& page_state(QPDFObjectHandle page);

  QPDF& pdf_;
  DirectResources direct_;
  void* metrics_doc_;  // HPDF_Doc, for the standard font metrics
  std::map<std::pair<std::string, bool>, QPDFObjectHandle> fonts_;
  std::map<std::pair<std::string, bool>, std::array<double, 256>> widths_;
  QPDFObjectHandle watermark_state_;
  QPDFObjGen current_page_;
  PageState current_;
  QPDFObjGen boxed_page_;  // the page whose media box is `box_`
  MediaBox box_;
  // Stamped copies of shared resource dictionaries, by original and added names.
  std::map<std::string, QPDFObjectHandle> shared_resources_;
  // The streams of shared marks, by content.
  std::map<std::string, QPDFObjectHandle, std::less<>> shared_streams_;
};

// White patch over `rect`.
void _add_pg_num_bg(StampContext& context, QPDFObjectHandle page, const PdfRect& rect);

// The label `text` in black inside `rect` in the standard font `pdf_font_name` at
// `font_size`; `q_align` 0 left, 1 centred, 2 right (upright boxes only: a sideways box
// always centres its turned text).
void _add_pg_num_content(StampContext& context, QPDFObjectHandle page, std::string_view text,
                         const std::string& pdf_font_name, int font_size, const PdfRect& rect, int q_align);

// The path with every folder between drive (or UNC share) and file name collapsed into
// "..": C:\Board\2026\May\Minutes.pdf → C:\..\Minutes.pdf. Paths at a root, without a
// folder, or ending in a separator come back unchanged. A path of this platform (no drive
// letter, no backslash) keeps its "/" and the root stands where the drive stands:
// /home/ann/Board/Q1 report.pdf → /../Q1 report.pdf, /Q1.pdf unchanged.
std::string _shorten_path(std::string_view path);

// Grey footer `text` on the line of the page-number box `pg_rect`, left of it (or right of
// it when there is no room), cut with "…" to fit. Nothing for an empty text or a sideways box.
void _add_footer_path(StampContext& context, QPDFObjectHandle page, std::string_view text,
                      const std::string& font_name, int font_size, const PdfRect& pg_rect);

// Grey, 22% opaque `text` rising at 45 degrees through the page centre.
void _add_watermark(StampContext& context, QPDFObjectHandle page, std::string_view text);

// Backslashes and parentheses escaped for a PDF literal string.
std::string _pdf_escape(std::string_view s);

// The product's stamper for `output`, with a StampContext of its own; `output` must outlive it.
// Every page it stamps was copied into `output` from another document (see DirectResources).
// A page selected twice shares its direct dictionaries with its twin; both come from the same
// document and so get the same stamp names for the same objects, which sharing keeps.
std::unique_ptr<PageStamper> make_page_stamper(QPDF& output);

// The seam that makes one of those per build.
PageStampSeam page_stamp_seam();

}  // namespace quillmark::assembly
