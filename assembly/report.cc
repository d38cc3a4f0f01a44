#include "assembly/report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "assembly/blank_page.h"
#include "assembly/fonts.h"
#include "assembly/form_fields.h"
#include "assembly/index_page.h"
#include "assembly/logos.h"
#include "assembly/optional_content.h"
#include "assembly/outline.h"
#include "assembly/page_rotation.h"
#include "assembly/page_selection.h"
#include "assembly/pdf_open.h"
#include "assembly/pdf_safety.h"
#include "assembly/pdf_writer.h"
#include "assembly/periods.h"
#include "assembly/report_options.h"
#include "assembly/report_save.h"
#include "assembly/source_pool.h"
#include "assembly/title_config.h"
#include "platform/env.h"
#include "platform/stack_thread.h"
#include "platform/text.h"

namespace quillmark::assembly {

namespace {

constexpr double LETTER_WIDTH = 612.0;
constexpr double LETTER_HEIGHT = 792.0;
constexpr double PG_BOX_WIDTH = 120;
constexpr double PG_BOX_PAD = 14;
constexpr double BACK_LINK_SIZE = 36;

// One document of the report, laid out before any page is copied.
struct LayoutEntry {
  std::shared_ptr<QPDF> source;
  std::string title;
  int start = 0;
  std::vector<int> page_indices;
  bool has_blank = false;
  std::string section_heading;
  std::string source_path;
  std::string name;  // in messages: the title quoted, or the document's place in the list
  bool stamp_logo = false;
  std::string change_mark;  // "updated", "new" or ""
};

// One page of the output after the analysis and index pages.
struct PageInfo {
  bool real = true;  // false for a duplex blank
  int display_number = 0;
  const LayoutEntry* entry = nullptr;  // its document; null for a blank
  int source_page = 0;                 // 1-based page of the source
};

// What the options and the title block ask of this build.
struct ReportSettings {
  ReportSecurity security;
  PageNumberSettings pg;
  std::optional<TitleConfig> title_config;  // of the index and analysis pages: none without an index
  std::string period_key;
  std::string date_format;
  std::string watermark;  // trimmed; "" for none
  std::string summary_page_title;
  BuildTrace* trace = nullptr;  // the request's, or null
  bool keep_source_outlines = true;
  bool keep_source_links = true;
  bool keep_form_fields = true;
  bool page_labels = true;
  bool linearize = false;
};

// Pages drawn by a seam, opened to be copied from.
struct DrawnPages {
  std::shared_ptr<QPDF> pdf;  // null when not drawn
  int count = 0;
};

// The documents with their display numbers.
struct Layout {
  std::vector<LayoutEntry> entries;
  int total = 0;  // the display number of the last page
};

// The output's pages in order: analysis pages, index pages, then the document pages.
struct OutputPages {
  std::vector<QPDFPageObjectHelper> all;
  int analysis = 0;
  int index = 0;
  QPDFPageObjectHelper& analysis_page(int k) { return all[static_cast<size_t>(k)]; }
  QPDFPageObjectHelper& index_page(int k) {
    return all[static_cast<size_t>(analysis) + static_cast<size_t>(k)];
  }
  QPDFPageObjectHelper& document_page(size_t i) {
    return all[static_cast<size_t>(analysis) + static_cast<size_t>(index) + i];
  }
};

// The name of document `i` in messages: its title, or its place in the list.
std::string document_name(const std::string& title, size_t i) {
  return title.empty() ? "document " + std::to_string(i + 1) : title;
}

IndexEntry agenda_entry(const ReportItem& item) {
  IndexEntry entry;
  entry.kind = IndexEntry::Kind::agenda;
  entry.title = item.name;
  entry.description = item.description;
  return entry;
}

// The entries of the item list, or of the documents alone without one: agenda items give
// agenda entries, the n-th other item gives document(n), or nothing to drop it.
template <typename DocumentEntry>
std::vector<IndexEntry> walk_items(const std::optional<std::vector<ReportItem>>& item_order, size_t documents,
                                   DocumentEntry document) {
  std::vector<IndexEntry> entries;
  if (!item_order) {
    for (size_t i = 0; i < documents; ++i) entries.push_back(*document(i));
    return entries;
  }
  size_t next = 0;
  for (const ReportItem& item : *item_order) {
    if (item.agenda) {
      entries.push_back(agenda_entry(item));
    } else if (std::optional<IndexEntry> entry = document(next++)) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

// Used only to count the index pages: items past the last document keep an empty heading.
std::vector<IndexEntry> preliminary_entries(const std::optional<std::vector<ReportItem>>& item_order,
                                            const std::vector<ReportDocument>& documents) {
  return walk_items(item_order, documents.size(), [&](size_t i) -> std::optional<IndexEntry> {
    IndexEntry entry;
    if (i < documents.size()) entry.section = documents[i].section_heading;
    return entry;
  });
}

// Items past the last document are dropped.
std::vector<IndexEntry> index_entries(const std::optional<std::vector<ReportItem>>& item_order,
                                      const std::vector<LayoutEntry>& layout) {
  return walk_items(item_order, layout.size(), [&](size_t i) -> std::optional<IndexEntry> {
    if (i >= layout.size()) return std::nullopt;
    IndexEntry entry;
    entry.title = layout[i].title;
    entry.mark = layout[i].change_mark;
    entry.start_page = layout[i].start;
    entry.section = layout[i].section_heading;
    return entry;
  });
}

std::shared_ptr<QPDF> open_drawn(std::string pdf, const char* what) {
  return open_pdf(std::make_shared<const std::string>(std::move(pdf)), what);
}

void append_all_pages(QPDF& out, QPDF& source) {
  for (const QPDFObjectHandle& page : source.getAllPages()) out.addPage(out.copyForeignObject(page), false);
}

// The interactive form with default resources holding the standard fonts under the
// aliases that form fields and their viewers expect.
void add_acroform(QPDF& out) {
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  for (const auto& [display, row] : FONTS) {
    QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
    font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + row.base_font));
    fonts.replaceKey("/" + row.alias, out.makeIndirectObject(font));
  }
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/Font", fonts);
  QPDFObjectHandle acroform = QPDFObjectHandle::newDictionary();
  acroform.replaceKey("/Fields", QPDFObjectHandle::newArray());
  acroform.replaceKey("/DR", resources);
  out.getRoot().replaceKey("/AcroForm", out.makeIndirectObject(acroform));
}

// A whole number is written the same either way, and as an integer it is a fraction of
// the memory of a real, which keeps its text: a report has a back link on every page.
QPDFObjectHandle coordinate(double value) {
  const double whole = std::round(value);
  if (whole == value && std::abs(whole) < 1e9)
    return QPDFObjectHandle::newInteger(static_cast<long long>(whole));
  return QPDFObjectHandle::newReal(value, 3, true);
}

QPDFObjectHandle rect_array(double x1, double y1, double x2, double y2) {
  return QPDFObjectHandle::newArray(
      std::vector<QPDFObjectHandle>{coordinate(x1), coordinate(y1), coordinate(x2), coordinate(y2)});
}

QPDFObjectHandle goto_action(QPDF& out, QPDFObjectHandle target_page) {
  QPDFObjectHandle action = QPDFObjectHandle::newDictionary();
  action.replaceKey("/S", QPDFObjectHandle::newName("/GoTo"));
  action.replaceKey("/D", QPDFObjectHandle::newArray(
                              std::vector<QPDFObjectHandle>{target_page, QPDFObjectHandle::newName("/Fit")}));
  return out.makeIndirectObject(action);
}

// The page's /Annots array, made first when it has none. An array that other pages may
// share is replaced by the page's own copy before anything is added to it.
QPDFObjectHandle _pike_annots(QPDFPageObjectHelper& page) {
  QPDFObjectHandle dict = page.getObjectHandle();
  QPDFObjectHandle annots = dict.getKey("/Annots");
  if (!annots.isArray()) {
    annots = QPDFObjectHandle::newArray();
    dict.replaceKey("/Annots", annots);
  } else if (annots.isIndirect()) {
    annots = annots.shallowCopy();
    dict.replaceKey("/Annots", annots);
  }
  return annots;
}

// The link annotations of one build. A report has one on every page, and each value of a
// QPDF object costs far more memory than its bytes, so the values all links have alike
// (the names, the border, the rectangles of equal boxes) are one object each, held by every
// link and written out in each.
class LinkMaker {
 public:
  explicit LinkMaker(QPDF& out) : out_(out) {}

  void add(QPDFPageObjectHelper& page, double x1, double y1, double x2, double y2, QPDFObjectHandle action) {
    QPDFObjectHandle link = QPDFObjectHandle::newDictionary();
    link.replaceKey("/Type", annot_);
    link.replaceKey("/Subtype", link_);
    link.replaceKey("/Rect", rect(x1, y1, x2, y2));
    link.replaceKey("/Border", border_);
    link.replaceKey("/A", action);
    _pike_annots(page).appendItem(out_.makeIndirectObject(link));
  }

 private:
  QPDFObjectHandle rect(double x1, double y1, double x2, double y2) {
    QPDFObjectHandle& made = rects_[{x1, y1, x2, y2}];
    if (!made.isInitialized()) made = rect_array(x1, y1, x2, y2);
    return made;
  }

  QPDF& out_;
  QPDFObjectHandle annot_ = QPDFObjectHandle::newName("/Annot");
  QPDFObjectHandle link_ = QPDFObjectHandle::newName("/Link");
  QPDFObjectHandle border_ = QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
      QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0)});
  std::map<std::array<double, 4>, QPDFObjectHandle> rects_;
};

QPDFObjectHandle::Rectangle media_box(QPDFPageObjectHelper& page) {
  return page.getMediaBox().getArrayAsRectangle();
}

ReportSettings read_settings(const ReportRequest& request) {
  ReportSettings settings;
  settings.trace = request.trace.get();
  const ReportOptions& options = request.options;
  settings.security = options.security;
  settings.pg = page_number_settings(options);
  // The document logo reads the title block as given, even without an index.
  if (!request.no_index) settings.title_config = request.title_config;
  settings.period_key = options.report_period;
  if (settings.period_key.empty() || settings.period_key == "default") {
    settings.period_key = request.default_report_period;
  }
  if (settings.title_config) settings.date_format = settings.title_config->bop_eop_format.value_or("");
  if (settings.date_format.empty()) settings.date_format = options.bop_eop_format;
  if (settings.date_format.empty()) settings.date_format = BOP_EOP_FORMAT_DEFAULT;
  settings.watermark = platform::trim(request.watermark.value_or(""));
  settings.summary_page_title = options.summary_page_title;
  settings.keep_source_outlines = options.keep_source_outlines;
  settings.keep_source_links = options.keep_source_links;
  settings.keep_form_fields = options.keep_form_fields;
  settings.page_labels = options.page_labels;
  settings.linearize = options.linearize;
  return settings;
}

bool with_index(const ReportRequest& request, const ReportParts& parts) {
  return !request.no_index && parts.index.available();
}

// The logo's bytes, read (or downloaded) once for the title block and the document pages
// alike; none when no part of this build shows a logo or it cannot be had.
std::optional<std::string> read_build_logo(const ReportRequest& request, const ReportSettings& settings,
                                           const ReportParts& parts, platform::Env& env) {
  bool wanted = with_index(request, parts) && settings.title_config;
  for (const ReportDocument& document : request.documents) wanted = wanted || document.logo_on;
  if (!wanted || !request.title_config) return std::nullopt;
  return read_logo_source(request.title_config->logo_path, env.url_fetcher());
}

// Decided once, so the count and the drawing see the same logo or the same "no logo".
std::shared_ptr<const IndexLogo> decide_index_logo(const ReportRequest& request,
                                                   const ReportSettings& settings, const ReportParts& parts,
                                                   const std::optional<std::string>& logo_bytes) {
  if (!with_index(request, parts) || !parts.index.decide_index_logo || !logo_bytes || !settings.title_config)
    return nullptr;
  return parts.index.decide_index_logo(*settings.title_config, *logo_bytes);
}

// Counted before the documents are laid out, since their display numbers start after them.
int count_index_pages(const ReportRequest& request, const ReportSettings& settings, const ReportParts& parts,
                      const IndexLogo* logo) {
  if (!with_index(request, parts)) return 0;
  return parts.index._count_index_pages(preliminary_entries(request.item_order, request.documents),
                                        settings.title_config, logo);
}

DrawnPages draw_analysis_pages(const ReportRequest& request, const ReportSettings& settings,
                               const ReportParts& parts) {
  if (request.summaries.empty() || !parts.summary.available()) return {};
  std::string page_title = settings.summary_page_title;
  if (page_title.empty()) page_title = "Executive Analysis";
  DrawnPages drawn;
  drawn.pdf = open_drawn(
      parts.summary._make_summary_page(request.index_title, request.summaries, settings.title_config,
                                       settings.period_key, settings.watermark, page_title, request.today),
      "analysis pages");
  drawn.count = static_cast<int>(drawn.pdf->getAllPages().size());
  return drawn;
}

// Every document opened once, several at a time.
std::vector<std::shared_ptr<QPDF>> open_documents(const std::vector<ReportDocument>& documents,
                                                  BuildTrace* trace) {
  std::vector<std::shared_ptr<QPDF>> sources(documents.size());
  run_in_parallel(documents.size(), [&](size_t i) {
    const std::string name = document_name(documents[i].title, i);
    if (!documents[i].bytes) {
      if (trace) trace->note(name);
      throw std::runtime_error("No PDF for " + name);
    }
    try {
      std::shared_ptr<QPDF> source = open_pdf(documents[i].bytes, name);
      check_untrusted_pdf(*source, PdfCheck::structure);
      if (source->getAllPages().empty()) throw UnsafePdf(NO_PAGES);
      prepare_source(*source);
      sources[i] = std::move(source);
    } catch (const std::exception& e) {
      if (trace) trace->note(name);
      throw std::runtime_error("Cannot read the PDF of \"" + name + "\": " + e.what());
    }
  });
  return sources;
}

// The selected pages of each document and their display numbers, which count from the
// first index page; in duplex every document but the last fills up to an even count.
Layout layout_documents(const std::vector<ReportDocument>& documents,
                        const std::vector<std::shared_ptr<QPDF>>& sources, int index_pages, bool duplex,
                        BuildTrace* trace) {
  Layout layout;
  int counter = index_pages + 1;
  for (size_t i = 0; i < documents.size(); ++i) {
    const ReportDocument& document = documents[i];
    LayoutEntry entry;
    entry.source = sources[i];
    entry.title = document.title;
    try {
      entry.page_indices =
          _parse_page_selection(document.page_selection, static_cast<int>(sources[i]->getAllPages().size()));
    } catch (const std::exception&) {
      if (trace) trace->note(document_name(document.title, i));
      throw;
    }
    const int count = static_cast<int>(entry.page_indices.size());
    entry.has_blank = duplex && i + 1 < documents.size() && count % 2 == 1;
    entry.start = counter;
    entry.section_heading = document.section_heading;
    entry.source_path = document.source_path;
    entry.name = document.title.empty() ? document_name(document.title, i) : "\"" + document.title + "\"";
    entry.stamp_logo = document.logo_on;
    entry.change_mark = document.change_mark;
    counter += count + (entry.has_blank ? 1 : 0);
    layout.entries.push_back(std::move(entry));
  }
  layout.total = counter - 1;
  if (layout.total > MAX_REPORT_PAGES) {
    throw std::runtime_error("The report would have " + std::to_string(layout.total) +
                             " pages; Quillmark builds at most " + std::to_string(MAX_REPORT_PAGES) +
                             " pages in one report.");
  }
  return layout;
}

struct IndexDrawing {
  DrawnPages pages;
  IndexPages drawn;  // its rectangles; the PDF bytes are in `pages`
};

IndexDrawing draw_index_pages(const ReportRequest& request, const ReportSettings& settings,
                              const std::vector<IndexEntry>& entries, const ReportParts& parts,
                              const IndexLogo* logo, platform::Env& env) {
  IndexDrawing index;
  if (!with_index(request, parts)) return index;
  IndexPageRequest drawing{LETTER_WIDTH,
                           LETTER_HEIGHT,
                           _period_info(settings.period_key, request.today).label,
                           entries,
                           request.index_title,
                           settings.title_config,
                           settings.period_key,
                           settings.date_format,
                           request.today,
                           logo,
                           &env.font_catalog()};
  index.drawn = parts.index._make_index_page(drawing);
  index.pages.pdf = open_drawn(std::move(index.drawn.pdf), "index pages");
  index.pages.count = static_cast<int>(index.pages.pdf->getAllPages().size());
  return index;
}

// The empty output, with its interactive form's default fonts.
std::unique_ptr<QPDF> new_output() {
  auto out = std::make_unique<QPDF>();
  out->emptyPDF();
  out->setSuppressWarnings(true);
  add_acroform(*out);
  return out;
}

// A report holds what its sources hold, so it declares the latest of their versions (the
// writer adds what its own file structure needs).
void declare_source_versions(QPDF& out, const std::vector<std::shared_ptr<QPDF>>& sources) {
  PdfVersion highest = declared_version(out);
  for (const std::shared_ptr<QPDF>& source : sources) highest = std::max(highest, declared_version(*source));
  if (highest <= declared_version(out)) return;
  out.getRoot().replaceKey("/Version", QPDFObjectHandle::newName("/" + std::to_string(highest.first) + "." +
                                                                 std::to_string(highest.second)));
}

// The analysis pages, then the index pages.
void draw_front_pages(QPDF& out, const DrawnPages& analysis, const DrawnPages& index) {
  if (analysis.pdf) append_all_pages(out, *analysis.pdf);
  if (index.pdf) append_all_pages(out, *index.pdf);
}

// The document logo, made once; without one no document is marked for it any more.
std::optional<DocLogoForm> prepare_logo(QPDF& out, const std::optional<TitleConfig>& given_title_config,
                                        const std::optional<std::string>& logo_bytes, Layout& layout,
                                        const DocLogoSeam& seam) {
  std::optional<DocLogoForm> logo;
  const std::string logo_path = given_title_config ? given_title_config->logo_path : "";
  bool any_logo = false;
  for (const LayoutEntry& entry : layout.entries) any_logo = any_logo || entry.stamp_logo;
  if (!logo_path.empty() && any_logo && seam.available()) {
    try {
      const std::string_view bytes = logo_bytes ? std::string_view(*logo_bytes) : std::string_view();
      logo = seam._prepare_doc_logo_form(out, bytes, given_title_config->logo_size,
                                         given_title_config->logo_opacity, given_title_config->logo_knockout);
    } catch (const std::exception& e) {
      platform::diagnostic("warn", std::string("doc logo prepare failed: ") + e.what());
    }
  }
  if (!logo) {
    for (LayoutEntry& entry : layout.entries) entry.stamp_logo = false;
  }
  return logo;
}

// Per document, per selected page: what places its logo. Reading every page's content is a
// good part of the copy otherwise, so the marks are read on other threads, several documents
// at a time, while the pages are copied, and the copy of a document waits only for its own.
// The helpers read only documents the copy has not reached yet, and QPDF lets different
// documents be read from different threads at once.
class AnchorMarkReader {
 public:
  AnchorMarkReader(const Layout& layout, const std::optional<DocLogoForm>& logo, const DocLogoSeam& seam)
      : layout_(layout), seam_(seam), documents_(layout.entries.size()) {
    if (!logo || !seam.read_anchor_marks) {
      for (Document& document : documents_) document.ready = true;
      return;
    }
    helpers_ = std::make_unique<platform::StackThread>(
        [this] { run_in_parallel(documents_.size(), [this](size_t d) { read(d); }); });
  }
  ~AnchorMarkReader() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    helpers_.reset();  // joins
  }
  AnchorMarkReader(const AnchorMarkReader&) = delete;
  AnchorMarkReader& operator=(const AnchorMarkReader&) = delete;

  // The marks of document d's selected pages, in order; none for a document without the
  // logo. Waits for them; throws what reading them threw.
  std::vector<LogoAnchorMarks> take(size_t d) {
    std::unique_lock<std::mutex> lock(mutex_);
    read_.wait(lock, [&] { return documents_[d].ready; });
    if (documents_[d].error) std::rethrow_exception(documents_[d].error);
    return std::move(documents_[d].marks);
  }

 private:
  struct Document {
    std::vector<LogoAnchorMarks> marks;
    std::exception_ptr error;
    bool ready = false;
  };

  // On a helper; never throws, so that the helpers always end.
  void read(size_t d) noexcept {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;
    }
    std::vector<LogoAnchorMarks> marks;
    std::exception_ptr error;
    try {
      const LayoutEntry& entry = layout_.entries[d];
      if (entry.stamp_logo) {
        const std::vector<QPDFObjectHandle>& source_pages = entry.source->getAllPages();
        for (int index_in_source : entry.page_indices) {
          QPDFPageObjectHelper page(source_pages.at(static_cast<size_t>(index_in_source)));
          marks.push_back(seam_.read_anchor_marks(page));
        }
      }
    } catch (...) {
      error = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    documents_[d] = {std::move(marks), error, true};
    read_.notify_all();
  }

  const Layout& layout_;
  const DocLogoSeam& seam_;
  std::mutex mutex_;
  std::condition_variable read_;
  std::vector<Document> documents_;  // guarded by mutex_
  bool stopped_ = false;             // guarded by mutex_
  std::unique_ptr<platform::StackThread> helpers_;
};

// Copies of the pages of the documents, by reference to the sources' objects.
class DocumentPageCopier {
 public:
  DocumentPageCopier(QPDF& out, const std::optional<DocLogoForm>& logo, const DocLogoSeam& logo_seam)
      : out_(out), shared_(out), logo_(logo), logo_seam_(logo_seam) {}

  // The page, its content wrapped in q/Q, turned upright, with the logo when asked (placed
  // by the marks read from it, when given).
  void copy(QPDFObjectHandle source_page, bool stamp_logo, const LogoAnchorMarks* marks) {
    const int rotation = inherited_rotation(source_page);
    if (rotation != 0) source_page.removeKey("/Rotate");
    // Procedure sets have meant nothing to readers since PDF 1.4, yet many writers give each
    // page an array of its own; left out, the report holds (and writes) a few objects less
    // for every page.
    QPDFObjectHandle resources = source_page.getKey("/Resources");
    if (resources.isDictionary()) resources.removeKey("/ProcSet");
    out_.addPage(source_page, false);
    QPDFPageObjectHelper page(out_.getAllPages().back());
    try {
      page.addPageContents(shared_.stream("q\n"), true);
      page.addPageContents(shared_.stream("Q\n"), false);
    } catch (const std::exception&) {
      // A page whose content cannot be wrapped keeps it as it is.
    }
    if (rotation != 0) {
      try {
        if (!forms_) forms_ = std::make_unique<QPDFAcroFormDocumentHelper>(out_);
        flatten_rotation(page, rotation, shared_, *forms_);
      } catch (const std::exception&) {
        // Left as the source drew it, unturned.
      }
    }
    if (stamp_logo) {
      try {
        logo_seam_._add_doc_logo(out_, page, *logo_, marks);
      } catch (const std::exception& e) {
        platform::diagnostic("warn", std::string("doc logo stamp failed: ") + e.what());
      }
    }
  }

  // A US Letter page with nothing on it.
  void add_blank() {
    if (!blank_source_) {
      blank_source_ = open_drawn(_make_blank_page(), "blank page");
      blank_page_ = out_.copyForeignObject(blank_source_->getAllPages().at(0));
    }
    out_.addPage(out_.makeIndirectObject(blank_page_.shallowCopy()), false);
  }

 private:
  QPDF& out_;
  SharedContent shared_;
  const std::optional<DocLogoForm>& logo_;
  const DocLogoSeam& logo_seam_;
  std::unique_ptr<QPDFAcroFormDocumentHelper> forms_;  // made for the first rotated page
  std::shared_ptr<QPDF> blank_source_;
  QPDFObjectHandle blank_page_;
};

// Told, after the pages of document `d` are copied, which report page each of its selected
// source pages (0-based) became.
using DocumentCopied = std::function<void(size_t d, SourcePageMap pages)>;

std::vector<PageInfo> copy_document_pages(QPDF& out, const Layout& layout,
                                          const std::optional<DocLogoForm>& logo,
                                          const DocLogoSeam& logo_seam, AnchorMarkReader& marks,
                                          int index_pages, const DocumentCopied& copied) {
  std::vector<PageInfo> infos;
  infos.reserve(static_cast<size_t>(layout.total - index_pages));
  DocumentPageCopier copier(out, logo, logo_seam);
  int display = index_pages + 1;
  for (size_t d = 0; d < layout.entries.size(); ++d) {
    const LayoutEntry& entry = layout.entries[d];
    const std::vector<QPDFObjectHandle>& source_pages = entry.source->getAllPages();
    SourcePageMap map;
    const std::vector<LogoAnchorMarks> document_marks = marks.take(d);
    for (size_t k = 0; k < entry.page_indices.size(); ++k) {
      const int index_in_source = entry.page_indices[k];
      infos.push_back({true, display++, &entry, index_in_source + 1});
      const LogoAnchorMarks* page_marks = k < document_marks.size() ? &document_marks[k] : nullptr;
      copier.copy(source_pages.at(static_cast<size_t>(index_in_source)), entry.stamp_logo, page_marks);
      map.emplace(index_in_source, out.getAllPages().back());
    }
    if (entry.has_blank) {
      copier.add_blank();
      infos.push_back({false, display++, nullptr});
    }
    copied(d, std::move(map));
  }
  return infos;
}

// The index pages drawn must be the ones counted.
void check_page_count(const OutputPages& pages, const std::vector<PageInfo>& infos) {
  const long long drawn = static_cast<long long>(pages.all.size()) - pages.analysis;
  if (static_cast<long long>(infos.size()) != drawn - pages.index) {
    throw std::runtime_error("Page count mismatch: expected " + std::to_string(pages.index) +
                             " index page(s), but " +
                             std::to_string(drawn - static_cast<long long>(infos.size())) + " were drawn.");
  }
}

PdfRect stamp_page_number(PageStamper& stamper, QPDFPageObjectHelper& page, const PageNumberSettings& pg,
                          const std::string& label, bool rotate_landscape) {
  PdfRect box = stamper.page_number_box(page, pg.location, PG_BOX_WIDTH, pg.font_size + 8, PG_BOX_PAD,
                                        rotate_landscape);
  stamper.add_page_number_patch(page, box);
  stamper.add_page_number(page, label, pg.base_font, pg.font_size, box, pg.q_align);
  return box;
}

// Analysis pages are numbered k of their own count, never turned, with no footer line.
void number_analysis_pages(PageStamper& stamper, OutputPages& pages, const PageNumberSettings& pg) {
  if (!pg.shown) return;
  for (int k = 1; k <= pages.analysis; ++k) {
    std::optional<std::string> label = stamper.page_label(pg.format, k, pages.analysis);
    if (label) stamp_page_number(stamper, pages.analysis_page(k - 1), pg, *label, false);
  }
}

// The watermark, the page number and its footer line.
void stamp_document_page(PageStamper& stamper, QPDFPageObjectHelper& page, const PageInfo& info, int total,
                         const ReportSettings& settings) {
  const PageNumberSettings& pg = settings.pg;
  try {
    if (!settings.watermark.empty()) stamper.add_watermark(page, settings.watermark);
    std::optional<std::string> label =
        pg.shown ? stamper.page_label(pg.format, info.display_number, total) : std::nullopt;
    if (!label) return;
    const PdfRect box = stamp_page_number(stamper, page, pg, *label, pg.landscape_rotate);
    if (!info.entry->source_path.empty()) {
      stamper.add_footer_path(page, stamper.shorten_path(info.entry->source_path), pg.base_font,
                              pg.footer_font_size, box);
    }
  } catch (const std::exception& e) {
    if (settings.trace) settings.trace->note(info.entry->name, info.source_page);
    throw std::runtime_error("Page " + std::to_string(info.source_page) + " of " + info.entry->name +
                             " cannot be stamped: " + e.what());
  }
}

// The report's file name on the index pages, where a bottom-right page number would be.
void stamp_index_footer(PageStamper& stamper, OutputPages& pages, const PageNumberSettings& pg,
                        const std::string& report_filename) {
  if (report_filename.empty()) return;
  const std::string footer = stamper.shorten_path(report_filename);
  for (int k = 0; k < pages.index; ++k) {
    QPDFPageObjectHelper& page = pages.index_page(k);
    PdfRect box = stamper.page_number_box(page, "bottom-right", PG_BOX_WIDTH, pg.font_size + 8, PG_BOX_PAD,
                                          pg.landscape_rotate);
    stamper.add_footer_path(page, footer, pg.base_font, pg.footer_font_size, box);
  }
}

// The stamps of every page and the back links of the document pages to the first index
// page, page by page. Blanks get nothing. Without a stamper only the links are made.
void stamp_pages(QPDF& out, PageStamper* stamper, OutputPages& pages, const std::vector<PageInfo>& infos,
                 int total, const ReportSettings& settings, const std::string& report_filename) {
  if (stamper) number_analysis_pages(*stamper, pages, settings.pg);
  QPDFObjectHandle back_action;
  if (pages.index > 0) back_action = goto_action(out, pages.index_page(0).getObjectHandle());
  LinkMaker links(out);
  for (size_t i = 0; i < infos.size(); ++i) {
    if (!infos[i].real) continue;
    QPDFPageObjectHelper& page = pages.document_page(i);
    if (stamper) stamp_document_page(*stamper, page, infos[i], total, settings);
    if (pages.index > 0) {
      QPDFObjectHandle::Rectangle box = media_box(page);
      links.add(page, box.llx, box.lly, box.llx + BACK_LINK_SIZE, box.lly + BACK_LINK_SIZE, back_action);
    }
  }
  if (stamper) stamp_index_footer(*stamper, pages, settings.pg, report_filename);
}

// Entry rectangles to their document's first page, section and agenda rectangles to their
// start page. Rectangles off the index pages or aimed past the report link nowhere.
void link_index(QPDF& out, OutputPages& pages, const IndexPages& index, const Layout& layout) {
  if (pages.index == 0) return;
  LinkMaker links(out);
  auto link_from_index = [&](int index_page, const PdfRect& r, int start_page) {
    const long long target = static_cast<long long>(pages.analysis) + start_page - 1;
    if (index_page < 0 || index_page >= pages.index || target < 0 ||
        target >= static_cast<long long>(pages.all.size())) {
      return;
    }
    links.add(pages.index_page(index_page), r.x1, r.y1, r.x2, r.y2,
              goto_action(out, pages.all[static_cast<size_t>(target)].getObjectHandle()));
  };
  for (size_t i = 0; i < index.entry_rects.size() && i < layout.entries.size(); ++i) {
    link_from_index(index.entry_rects[i].index_page, index.entry_rects[i].rect, layout.entries[i].start);
  }
  for (const auto* rects : {&index.section_rects, &index.agenda_rects}) {
    for (const IndexTargetRect& r : *rects) link_from_index(r.index_page, r.rect, r.start_page);
  }
}

// "Changed since {date}" after the outline's items, its children the changed and new
// documents in report order, each going to its first page.
void add_changes_outline(QPDF& out, const OutputPages& pages, const Layout& layout,
                         const std::string& since) {
  if (since.empty()) return;
  OutlineNode changed{"Changed since " + since, QPDFObjectHandle(), {}, true};
  for (const LayoutEntry& entry : layout.entries) {
    const long long at = static_cast<long long>(pages.analysis) + entry.start - 1;
    if (entry.change_mark.empty() || entry.page_indices.empty() || at < 0 ||
        at >= static_cast<long long>(pages.all.size())) {
      continue;
    }
    const std::string title = platform::trim(entry.title);
    changed.children.push_back({(title.empty() ? "Untitled" : title) + " (" + entry.change_mark + ")",
                                pages.all[static_cast<size_t>(at)].getObjectHandle(),
                                {},
                                true});
  }
  if (changed.children.empty()) return;
  changed.page = changed.children.front().page;
  append_outline_items(out, {changed});
}

// One range of a /PageLabels number tree: decimal numbers from 1 on, from `first_page` on.
void add_decimal_range(QPDFObjectHandle& nums, int first_page) {
  QPDFObjectHandle style = QPDFObjectHandle::newDictionary();
  style.replaceKey("/S", QPDFObjectHandle::newName("/D"));
  nums.appendItem(QPDFObjectHandle::newInteger(first_page));
  nums.appendItem(style);
}

// The numbers a viewer shows in its page box are the ones stamped: the analysis pages count
// on their own, and the index pages, the document pages and their duplex blanks share the
// display numbers. Without stamped numbers a viewer's own plain numbering is already right.
void add_page_labels(QPDF& out, const OutputPages& pages, const ReportSettings& settings) {
  if (!settings.page_labels || !settings.pg.shown || pages.all.empty()) return;
  QPDFObjectHandle nums = QPDFObjectHandle::newArray();
  add_decimal_range(nums, 0);
  if (pages.analysis > 0 && static_cast<size_t>(pages.analysis) < pages.all.size()) {
    add_decimal_range(nums, pages.analysis);
  }
  QPDFObjectHandle labels = QPDFObjectHandle::newDictionary();
  labels.replaceKey("/Nums", nums);
  out.getRoot().replaceKey("/PageLabels", out.makeIndirectObject(labels));
}

// A document's links between its own pages, pointed at the report's pages; before the
// copy, so that copying a page never drags in a page the report leaves out. Each touches
// its own document only, so several are done at a time.
void prepare_links(const Layout& layout, const ReportSettings& settings) {
  if (!settings.keep_source_links) return;
  run_in_parallel(layout.entries.size(), [&](size_t d) {
    prepare_source_links(*layout.entries[d].source, layout.entries[d].page_indices);
  });
}

void finish_links(const std::vector<SourcePageMap>& maps, const ReportSettings& settings) {
  if (!settings.keep_source_links) return;
  for (const SourcePageMap& map : maps) {
    for (const auto& [index_in_source, page] : map) finish_source_links(page, map);
  }
}

// A document's own bookmarks, pointed at the report's pages; none when its outline cannot be
// read (the build goes on).
std::vector<OutlineNode> source_outline(QPDF& source, const SourcePageMap& map) {
  try {
    return keep_source_outlines(source, map);
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("source outline skipped: ") + e.what());
    return {};
  }
}

// Each document's field tree cut down to its kept pages, before the copy, so that copying a
// page never drags in another page through a field's widgets. None when fields are not kept:
// their widgets then stay on the pages as drawings.
std::vector<std::vector<QPDFObjectHandle>> prepare_form_fields(const Layout& layout,
                                                               const ReportSettings& settings) {
  std::vector<std::vector<QPDFObjectHandle>> fields(layout.entries.size());
  if (!settings.keep_form_fields) return fields;
  for (size_t d = 0; d < layout.entries.size(); ++d) {
    try {
      fields[d] = keep_fields_of_pages(*layout.entries[d].source, layout.entries[d].page_indices);
    } catch (const std::exception& e) {
      platform::diagnostic("warn", std::string("source form fields skipped: ") + e.what());
    }
  }
  return fields;
}

// The document's kept fields into the report's form; released with the document.
void merge_form_fields(FormFieldMerge& forms, QPDF& source, std::vector<QPDFObjectHandle>& fields,
                       const SourcePageMap& pages) {
  try {
    forms.add(source, fields, pages);
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("source form fields skipped: ") + e.what());
  }
  fields.clear();
}

// A document's layers with their states; a document whose layers cannot be read keeps its
// pages without them (the build goes on).
void merge_layers(OptionalContentMerge& layers, QPDF& source) {
  try {
    layers.add(source);
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("source layers skipped: ") + e.what());
  }
}

// Once its pages, links and bookmarks are copied nothing reads a source but the writer, for
// its streams' data, which the output's copies take straight from the source's bytes (the
// request holds them). So the sources go during the copy, a few documents at a time, and
// each document's objects never have to be held beside all the others' copies; freeing
// every object of every source is also a good part of a build, done here on several
// threads. Nothing else runs meanwhile, since the output shares the sources' plain values
// (numbers, names) that their destruction touches.
class SourceRelease {
 public:
  static constexpr size_t BATCH = 8;
  SourceRelease(Layout& layout, std::vector<std::shared_ptr<QPDF>>& sources)
      : layout_(layout), sources_(sources) {}
  ~SourceRelease() { release(); }
  SourceRelease(const SourceRelease&) = delete;
  SourceRelease& operator=(const SourceRelease&) = delete;

  void done(size_t d) {
    batch_.push_back(std::move(sources_[d]));
    layout_.entries[d].source.reset();
    if (batch_.size() >= BATCH) release();
  }
  void release() {
    release_sources(std::move(batch_));
    batch_.clear();
  }

 private:
  Layout& layout_;
  std::vector<std::shared_ptr<QPDF>>& sources_;
  std::vector<std::shared_ptr<QPDF>> batch_;
};

size_t source_bytes(const std::vector<ReportDocument>& documents) {
  size_t bytes = 0;
  for (const ReportDocument& document : documents) bytes += document.bytes->size();
  return bytes;
}

}  // namespace

void BuildTrace::enter(const char* stage) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stage_.empty()) timings_.push_back({stage_, std::chrono::duration<double>(now - entered_).count()});
  stage_ = stage;
  entered_ = now;
}

void BuildTrace::finish() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stage_.empty() && (timings_.empty() || timings_.back().stage != stage_)) {
    timings_.push_back({stage_, std::chrono::duration<double>(now - entered_).count()});
  }
}

std::vector<BuildTrace::StageTime> BuildTrace::timings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timings_;
}

void BuildTrace::note(const std::string& document, int page) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!document_.empty()) return;
  document_ = document;
  page_ = page;
}

std::string BuildTrace::details() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text = "stage: " + (stage_.empty() ? std::string("(before the first)") : stage_);
  if (!document_.empty()) text += "\ndocument: " + document_;
  if (page_ > 0) text += "\npage: " + std::to_string(page_);
  return text;
}

namespace {

// How the finished output is saved: the overlaid security record, whether linearised, and
// the sources' bytes (room to make for an output in memory).
struct SaveSettings {
  const ReportSecurity& security;
  bool linearize = false;
  size_t source_bytes = 0;
};
using SaveReport = std::function<void(QPDF& out, const SaveSettings& how)>;

// Where each page of the output comes from: the front pages, then the document pages.
std::vector<ReportPageOrigin> page_origins(int front_pages, const std::vector<PageInfo>& infos,
                                           const Layout& layout) {
  std::vector<ReportPageOrigin> origins(static_cast<size_t>(front_pages));
  origins.reserve(origins.size() + infos.size());
  for (const PageInfo& info : infos) {
    if (!info.real || !info.entry) {
      origins.push_back({});
      continue;
    }
    origins.push_back({static_cast<int>(info.entry - layout.entries.data()), info.source_page});
  }
  return origins;
}

// The pipeline, stage by stage, up to the save; gives the report's pages by origin.
std::vector<ReportPageOrigin> assemble_report(const ReportRequest& request, const ReportParts& parts,
                                              const SaveReport& save) {
  BuildTrace* trace = request.trace.get();
  auto enter = [trace](const char* stage) {
    if (trace) trace->enter(stage);
  };
#define QM_STAGE(name, ...) (enter(#name), name(__VA_ARGS__))
  const ReportSettings settings = QM_STAGE(read_settings, request);
  platform::Env& env = request.env ? *request.env : platform::system_env();
  const std::optional<std::string> logo_bytes = QM_STAGE(read_build_logo, request, settings, parts, env);
  const std::shared_ptr<const IndexLogo> index_logo =
      QM_STAGE(decide_index_logo, request, settings, parts, logo_bytes);
  const int index_pages = QM_STAGE(count_index_pages, request, settings, parts, index_logo.get());
  const DrawnPages analysis = QM_STAGE(draw_analysis_pages, request, settings, parts);
  std::vector<std::shared_ptr<QPDF>> sources = QM_STAGE(open_documents, request.documents, trace);
  Layout layout =
      QM_STAGE(layout_documents, request.documents, sources, index_pages, settings.pg.duplex, trace);
  // A file of no pages is one no reader opens.
  if (analysis.count + layout.total == 0) throw std::runtime_error("No pages selected for the report.");
  const std::vector<IndexEntry> entries = QM_STAGE(index_entries, request.item_order, layout.entries);
  const IndexDrawing index =
      QM_STAGE(draw_index_pages, request, settings, entries, parts, index_logo.get(), env);
  QM_STAGE(prepare_links, layout, settings);
  std::vector<std::vector<QPDFObjectHandle>> form_fields = QM_STAGE(prepare_form_fields, layout, settings);

  std::unique_ptr<QPDF> report_pdf = new_output();
  QPDF& out = *report_pdf;
  QM_STAGE(declare_source_versions, out, sources);
  QM_STAGE(draw_front_pages, out, analysis, index.pages);
  const std::optional<DocLogoForm> logo =
      QM_STAGE(prepare_logo, out, request.title_config, logo_bytes, layout, parts.logo);
  enter("read_anchor_marks");
  std::optional<AnchorMarkReader> marks;
  marks.emplace(layout, logo, parts.logo);
  std::vector<SourcePageMap> page_maps(layout.entries.size());
  std::optional<std::vector<std::vector<OutlineNode>>> outlines;
  if (parts.outline.available() && settings.keep_source_outlines) outlines.emplace(layout.entries.size());
  SourceRelease release(layout, sources);
  OptionalContentMerge layers(out);
  FormFieldMerge forms(out);
  auto copied = [&](size_t d, SourcePageMap map) {
    if (outlines) (*outlines)[d] = source_outline(*layout.entries[d].source, map);
    merge_layers(layers, *layout.entries[d].source);
    merge_form_fields(forms, *layout.entries[d].source, form_fields[d], map);
    page_maps[d] = std::move(map);
    release.done(d);
  };
  const std::vector<PageInfo> infos =
      QM_STAGE(copy_document_pages, out, layout, logo, parts.logo, *marks, index_pages, copied);
  marks.reset();
  release.release();
  layers.finish();
  OutputPages pages{QPDFPageDocumentHelper(out).getAllPages(), analysis.count, index_pages};
  QM_STAGE(check_page_count, pages, infos);
  std::vector<ReportPageOrigin> origins = page_origins(analysis.count + index_pages, infos, layout);
  QM_STAGE(finish_links, page_maps, settings);
  page_maps.clear();

  // Made after the output and dropped before it, since it holds objects of the output; once
  // the pages are stamped, before the save, so that its tables are not held beside the writer's.
  std::unique_ptr<PageStamper> stamper;
  if (parts.stamps.available()) stamper = (enter("make_stamper"), parts.stamps.make_stamper(out));
  QM_STAGE(stamp_pages, out, stamper.get(), pages, infos, layout.total, settings, request.report_filename);
  stamper.reset();
  QM_STAGE(link_index, out, pages, index.drawn, layout);
  QM_STAGE(add_page_labels, out, pages, settings);
  if (parts.outline.available()) {
    enter("add_pdf_bookmarks");
    parts.outline._add_pdf_bookmarks(out, entries, index_pages, analysis.count,
                                     outlines ? &*outlines : nullptr);
    QM_STAGE(add_changes_outline, out, pages, layout, request.changed_since);
  }
  enter("save_report");
  save(out, {settings.security, settings.linearize, source_bytes(request.documents)});
#undef QM_STAGE
  enter("release_report");
  pages.all.clear();
  release_document(std::move(report_pdf));
  if (trace) trace->finish();
  return origins;
}

}  // namespace

std::string build_board_report(const ReportRequest& request, const ReportParts& parts) {
  std::string report;
  assemble_report(request, parts, [&report](QPDF& out, const SaveSettings& how) {
    report = save_report(out, how.security, how.source_bytes, how.linearize);
  });
  return report;
}

namespace {

// Tells a failure of the output itself from one of the writer.
class WatchedOutput : public ReportOutput {
 public:
  explicit WatchedOutput(ReportOutput& output) : output_(output) {}
  void write(const char* data, size_t size) override {
    try {
      output_.write(data, size);
    } catch (...) {
      failed_ = true;
      throw;
    }
  }
  void all_written() override { output_.all_written(); }
  bool failed() const { return failed_; }

 private:
  ReportOutput& output_;
  bool failed_ = false;
};

}  // namespace

WrittenReport build_board_report(const ReportRequest& request, ReportOutput& output, const ReportParts& parts,
                                 const OutputFallback& fallback) {
  WrittenReport written;
  auto save_to_output = [&](QPDF& out, const SaveSettings& how) {
    ReportOutput* target = &output;
    while (true) {
      WatchedOutput watched(*target);
      try {
        written.bytes = save_report(out, how.security, watched, how.linearize);
        return;
      } catch (const std::exception& e) {
        if (!fallback || !watched.failed()) throw;
        // The next one gets a new writer over the same document, from the first byte.
        target = &fallback(e);
      }
    }
  };
  written.origins = assemble_report(request, parts, save_to_output);
  written.pages = static_cast<int>(written.origins.size());
  return written;
}

int count_report_index_pages(const ReportRequest& request, const ReportParts& parts) {
  const ReportSettings settings = read_settings(request);
  platform::Env& env = request.env ? *request.env : platform::system_env();
  const std::optional<std::string> logo_bytes = read_build_logo(request, settings, parts, env);
  const std::shared_ptr<const IndexLogo> index_logo = decide_index_logo(request, settings, parts, logo_bytes);
  return count_index_pages(request, settings, parts, index_logo.get());
}

}  // namespace quillmark::assembly
