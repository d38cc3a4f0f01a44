#include "assembly/report.h"

#include <cstdio>
#include <stdexcept>

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "assembly/blank_page.h"
#include "assembly/fonts.h"
#include "assembly/page_rotation.h"
#include "assembly/page_selection.h"
#include "assembly/pdf_open.h"
#include "assembly/periods.h"
#include "assembly/report_options.h"
#include "assembly/report_save.h"
#include "assembly/source_pool.h"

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
  bool stamp_logo = false;
};

// One page of the output after the analysis and index pages.
struct PageInfo {
  bool real = true;  // false for a duplex blank
  int display_number = 0;
  std::string source_path;
  std::string document;  // names the source in messages: its title, or its place in the list
  int source_page = 0;   // 1-based page of the source
};

template <typename T>
T at_or(const std::vector<T>& list, size_t i, T fallback) {
  return i < list.size() ? list[i] : fallback;
}

std::string json_string(const json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// logo_size and logo_opacity: whole numbers, 100 when missing or 0.
int percent_setting(const json& title_config, const char* key) {
  if (!title_config.is_object()) return 100;
  auto it = title_config.find(key);
  if (it == title_config.end() || !it->is_number()) return 100;
  int value = static_cast<int>(it->get<double>());
  return value == 0 ? 100 : value;
}

json agenda_entry(const json& item) {
  return {{"type", "agenda"}, {"name", json_string(item, "name")}, {"description", json_string(item, "description")}};
}

// The entries of the item list, or of the documents alone without one: agenda items give
// agenda entries, the n-th other item gives document(n), or nothing to drop it.
template <typename DocumentEntry>
json walk_items(const json& item_order, size_t documents, DocumentEntry document) {
  json entries = json::array();
  if (!item_order.is_array()) {
    for (size_t i = 0; i < documents; ++i) entries.push_back(*document(i));
    return entries;
  }
  size_t next = 0;
  for (const json& item : item_order) {
    if (json_string(item, "type") == "agenda") {
      entries.push_back(agenda_entry(item));
    } else if (std::optional<json> entry = document(next++)) {
      entries.push_back(*entry);
    }
  }
  return entries;
}

// Used only to count the index pages: items past the last document keep an empty heading.
json preliminary_entries(const json& item_order, const std::vector<std::string>& headings) {
  return walk_items(item_order, headings.size(), [&](size_t i) -> std::optional<json> {
    return json{{"section_heading", i < headings.size() ? headings[i] : ""}};
  });
}

// Items past the last document are dropped.
json index_entries(const json& item_order, const std::vector<LayoutEntry>& layout) {
  return walk_items(item_order, layout.size(), [&](size_t i) -> std::optional<json> {
    if (i >= layout.size()) return std::nullopt;
    const LayoutEntry& entry = layout[i];
    return json{{"type", "document"}, {"title", entry.title}, {"start_page", entry.start},
                {"section_heading", entry.section_heading}};
  });
}

std::shared_ptr<QPDF> open_drawn(std::string pdf, const char* what) {
  return open_pdf(std::make_shared<const std::string>(std::move(pdf)), what);
}

void append_all_pages(QPDF& out, QPDF& source) {
  for (QPDFObjectHandle page : source.getAllPages()) out.addPage(out.copyForeignObject(page), false);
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

QPDFObjectHandle rect_array(double x1, double y1, double x2, double y2) {
  return QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
      QPDFObjectHandle::newReal(x1, 3, true), QPDFObjectHandle::newReal(y1, 3, true),
      QPDFObjectHandle::newReal(x2, 3, true), QPDFObjectHandle::newReal(y2, 3, true)});
}

QPDFObjectHandle goto_action(QPDF& out, QPDFObjectHandle target_page) {
  QPDFObjectHandle action = QPDFObjectHandle::newDictionary();
  action.replaceKey("/S", QPDFObjectHandle::newName("/GoTo"));
  action.replaceKey("/D", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                              target_page, QPDFObjectHandle::newName("/Fit")}));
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

void add_link(QPDF& out, QPDFPageObjectHelper& page, QPDFObjectHandle rect, QPDFObjectHandle action) {
  QPDFObjectHandle link = QPDFObjectHandle::newDictionary();
  link.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
  link.replaceKey("/Subtype", QPDFObjectHandle::newName("/Link"));
  link.replaceKey("/Rect", rect);
  link.replaceKey("/Border", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                 QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                 QPDFObjectHandle::newInteger(0)}));
  link.replaceKey("/A", action);
  _pike_annots(page).appendItem(out.makeIndirectObject(link));
}

QPDFObjectHandle::Rectangle media_box(QPDFPageObjectHelper& page) {
  return page.getMediaBox().getArrayAsRectangle();
}

}  // namespace

std::string build_board_report(const ReportRequest& request, const ReportParts& parts) {
  // 1. Options.
  const json opts = overlay_options(request.options);
  const json& security = opts["security"];
  const PageNumberSettings pg = page_number_settings(opts);
  const json& given_title_config = request.title_config;
  if (!given_title_config.is_null() && !given_title_config.is_object()) {
    throw std::invalid_argument("title_config must be an object");
  }

  // 2. The per-document lists, filled up to the number of documents.
  const size_t documents = request.file_bytes_list.size();
  std::vector<std::string> titles(documents), selections(documents), headings(documents), paths(documents);
  std::vector<bool> logo_flags(documents);
  for (size_t i = 0; i < documents; ++i) {
    titles[i] = at_or(request.titles, i, std::string());
    selections[i] = at_or(request.page_selections, i, std::string());
    headings[i] = at_or(request.section_headings, i, std::string());
    paths[i] = at_or(request.source_paths, i, std::string());
    logo_flags[i] = at_or(request.logo_on_flags, i, false);
  }
  const json& item_order = request.item_order;

  // 3. Preliminary index entries: they only count the index pages.
  const json preliminary = preliminary_entries(item_order, headings);

  // 4. The title block of the index and analysis pages; the document logo reads the given one.
  const json title_config = request.no_index ? json(nullptr) : given_title_config;

  // 5. Period and date format.
  std::string period_key = option_text(opts, "report_period");
  if (period_key.empty() || period_key == "default") period_key = request.default_report_period;
  std::string date_format = json_string(title_config, "bop_eop_format");
  if (date_format.empty()) date_format = option_text(opts, "bop_eop_format");
  if (date_format.empty()) date_format = BOP_EOP_FORMAT_DEFAULT;

  // 6. Index page count.
  const bool with_index = !request.no_index && parts.index.available();
  const int n = with_index ? parts.index._count_index_pages(preliminary, title_config) : 0;

  // 7. Analysis pages.
  std::shared_ptr<QPDF> summary_pdf;
  int s = 0;
  const bool with_summaries = request.summaries.is_array() && !request.summaries.empty();
  if (with_summaries && parts.summary.available()) {
    std::string page_title = option_text(opts, "summary_page_title");
    if (page_title.empty()) page_title = "Executive Analysis";
    summary_pdf = open_drawn(parts.summary._make_summary_page(request.index_title, request.summaries, title_config,
                                                              period_key, trimmed(request.watermark.value_or("")),
                                                              page_title),
                             "analysis pages");
    s = static_cast<int>(summary_pdf->getAllPages().size());
  }

  // 8. Open every document once, several at a time.
  std::vector<std::shared_ptr<QPDF>> sources(documents);
  run_in_parallel(documents, [&](size_t i) {
    const std::string name = titles[i].empty() ? "document " + std::to_string(i + 1) : titles[i];
    if (!request.file_bytes_list[i]) throw std::runtime_error("No PDF for " + name);
    try {
      std::shared_ptr<QPDF> source = open_pdf(request.file_bytes_list[i], name);
      prepare_source(*source);
      sources[i] = std::move(source);
    } catch (const std::exception& e) {
      throw std::runtime_error("Cannot read the PDF of \"" + name + "\": " + e.what());
    }
  });

  // 9. Layout and display numbers.
  std::vector<LayoutEntry> layout;
  int counter = n + 1;
  for (size_t i = 0; i < documents; ++i) {
    LayoutEntry entry;
    entry.source = sources[i];
    entry.title = titles[i];
    entry.page_indices = _parse_page_selection(selections[i], static_cast<int>(sources[i]->getAllPages().size()));
    const int count = static_cast<int>(entry.page_indices.size());
    entry.has_blank = pg.duplex && i + 1 < documents && count % 2 == 1;
    entry.start = counter;
    entry.section_heading = headings[i];
    entry.source_path = paths[i];
    entry.stamp_logo = logo_flags[i];
    counter += count + (entry.has_blank ? 1 : 0);
    layout.push_back(std::move(entry));
  }
  const int total = counter - 1;

  // 10. The period label; 11. the index entries.
  const std::string period_label = _period_info(period_key, request.today).label;
  const json entries = index_entries(item_order, layout);

  // 12. Index pages.
  IndexPages index;
  std::shared_ptr<QPDF> index_pdf;
  if (with_index) {
    index = parts.index._make_index_page(LETTER_WIDTH, LETTER_HEIGHT, period_label, entries, request.index_title,
                                         title_config, period_key, date_format);
    index_pdf = open_drawn(std::move(index.pdf), "index pages");
  }

  // 13. The output, with its interactive form's default fonts.
  auto report_pdf = std::make_unique<QPDF>();
  QPDF& out = *report_pdf;
  out.emptyPDF();
  out.setSuppressWarnings(true);
  add_acroform(out);

  // 14. Analysis pages, then index pages.
  if (summary_pdf) append_all_pages(out, *summary_pdf);
  if (index_pdf) append_all_pages(out, *index_pdf);

  // 15. Document logo, made once.
  std::optional<DocLogoForm> logo;
  const std::string logo_path = trimmed(json_string(given_title_config, "logo_path"));
  bool any_logo = false;
  for (const LayoutEntry& entry : layout) any_logo = any_logo || entry.stamp_logo;
  if (!logo_path.empty() && any_logo && parts.logo.available()) {
    try {
      logo = parts.logo._prepare_doc_logo_form(out, logo_path, percent_setting(given_title_config, "logo_size"),
                                               percent_setting(given_title_config, "logo_opacity"));
    } catch (const std::exception& e) {
      std::printf("[warn] doc logo prepare failed: %s\n", e.what());
      std::fflush(stdout);
    }
  }
  if (!logo) {
    for (LayoutEntry& entry : layout) entry.stamp_logo = false;
  }

  // 16. Document pages.
  std::vector<PageInfo> page_infos;
  page_infos.reserve(static_cast<size_t>(total - n));
  SharedContent shared(out);
  std::unique_ptr<QPDFAcroFormDocumentHelper> forms;  // made for the first rotated page
  std::shared_ptr<QPDF> blank_source;
  QPDFObjectHandle blank_page;
  int display = n + 1;
  for (const LayoutEntry& entry : layout) {
    const std::vector<QPDFObjectHandle>& source_pages = entry.source->getAllPages();
    for (int index_in_source : entry.page_indices) {
      page_infos.push_back({true, display++, entry.source_path,
                            entry.title.empty() ? "document " + std::to_string(&entry - layout.data() + 1)
                                                : "\"" + entry.title + "\"",
                            index_in_source + 1});
      QPDFObjectHandle source_page = source_pages.at(static_cast<size_t>(index_in_source));
      const int rotation = _page_rotation(source_page);
      if (rotation != 0) source_page.removeKey("/Rotate");
      out.addPage(source_page, false);
      QPDFPageObjectHelper page(out.getAllPages().back());
      try {
        page.addPageContents(shared.stream("q\n"), true);
        page.addPageContents(shared.stream("Q\n"), false);
      } catch (const std::exception&) {
        // A page whose content cannot be wrapped keeps it as it is.
      }
      if (rotation != 0) {
        try {
          if (!forms) forms = std::make_unique<QPDFAcroFormDocumentHelper>(out);
          _flatten_rotation(page, rotation, shared, *forms);
        } catch (const std::exception&) {
          // Left as the source drew it, unturned.
        }
      }
      if (entry.stamp_logo) {
        try {
          parts.logo._add_doc_logo(out, page, *logo);
        } catch (const std::exception& e) {
          std::printf("[warn] doc logo stamp failed: %s\n", e.what());
          std::fflush(stdout);
        }
      }
    }
    if (entry.has_blank) {
      if (!blank_source) {
        blank_source = open_drawn(_make_blank_page(), "blank page");
        blank_page = out.copyForeignObject(blank_source->getAllPages().at(0));
      }
      out.addPage(out.makeIndirectObject(blank_page.shallowCopy()), false);
      page_infos.push_back({false, display++, ""});
    }
  }

  // 17. Consistency: the index pages drawn must be the ones counted.
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(out).getAllPages();
  if (static_cast<long long>(page_infos.size()) != static_cast<long long>(pages.size()) - n - s) {
    throw std::runtime_error("Page count mismatch: expected " + std::to_string(n) + " index page(s), but " +
                             std::to_string(static_cast<long long>(pages.size()) - s -
                                            static_cast<long long>(page_infos.size())) +
                             " were drawn.");
  }

  const PageStampSeam& stamps = parts.stamps;
  const bool stamping = stamps.available();
  const double box_height = pg.font_size + 8;

  // 18. Analysis page numbers: k of s, never turned, no footer line, no back link.
  if (stamping && pg.shown && s > 0) {
    for (int k = 1; k <= s; ++k) {
      std::optional<std::string> label = stamps._pg_format_label(pg.format, k, s);
      if (!label) continue;
      QPDFPageObjectHelper& page = pages[static_cast<size_t>(k - 1)];
      PdfRect rect = stamps._pg_rect(page, pg.location, PG_BOX_WIDTH, box_height, PG_BOX_PAD, false);
      stamps._add_pg_num_bg(out, page, rect);
      stamps._add_pg_num_content(out, page, *label, pg.base_font, pg.font_size, rect, pg.q_align);
    }
  }

  // 19. Document pages: watermark, page number with its footer line, back link. Blanks get nothing.
  const std::string watermark = trimmed(request.watermark.value_or(""));
  QPDFObjectHandle back_action;
  if (n > 0) back_action = goto_action(out, pages[static_cast<size_t>(s)].getObjectHandle());
  for (size_t i = 0; i < page_infos.size(); ++i) {
    const PageInfo& info = page_infos[i];
    if (!info.real) continue;
    QPDFPageObjectHelper& page = pages[static_cast<size_t>(s + n) + i];
    if (stamping) {
      try {
        if (!watermark.empty()) stamps._add_watermark(out, page, watermark);
        std::optional<std::string> label =
            pg.shown ? stamps._pg_format_label(pg.format, info.display_number, total) : std::nullopt;
        if (label) {
          PdfRect rect = stamps._pg_rect(page, pg.location, PG_BOX_WIDTH, box_height, PG_BOX_PAD, pg.landscape_rotate);
          stamps._add_pg_num_bg(out, page, rect);
          stamps._add_pg_num_content(out, page, *label, pg.base_font, pg.font_size, rect, pg.q_align);
          if (!info.source_path.empty()) {
            stamps._add_footer_path(out, page, stamps._shorten_path(info.source_path), pg.base_font,
                                    pg.footer_font_size, rect);
          }
        }
      } catch (const std::exception& e) {
        throw std::runtime_error("Page " + std::to_string(info.source_page) + " of " + info.document +
                                 " cannot be stamped: " + e.what());
      }
    }
    if (n > 0) {
      QPDFObjectHandle::Rectangle box = media_box(page);
      add_link(out, page, rect_array(box.llx, box.lly, box.llx + BACK_LINK_SIZE, box.lly + BACK_LINK_SIZE),
               back_action);
    }
  }

  // 20. Index footer: the report's file name, placed as a bottom-right page number would be.
  if (stamping && !request.report_filename.empty()) {
    const std::string footer = stamps._shorten_path(request.report_filename);
    for (int k = 0; k < n; ++k) {
      QPDFPageObjectHelper& page = pages[static_cast<size_t>(s + k)];
      PdfRect rect = stamps._pg_rect(page, "bottom-right", PG_BOX_WIDTH, box_height, PG_BOX_PAD, pg.landscape_rotate);
      stamps._add_footer_path(out, page, footer, pg.base_font, pg.footer_font_size, rect);
    }
  }

  // 21. Index links: entry rectangles to their document's first page, section and agenda
  // rectangles to their start page.
  if (n > 0) {
    auto link_from_index = [&](int index_page, const PdfRect& r, int start_page) {
      const long long target = static_cast<long long>(s) + start_page - 1;
      if (index_page < 0 || index_page >= n || target < 0 || target >= static_cast<long long>(pages.size())) return;
      QPDFPageObjectHelper& page = pages[static_cast<size_t>(s + index_page)];
      add_link(out, page, rect_array(r.x1, r.y1, r.x2, r.y2),
               goto_action(out, pages[static_cast<size_t>(target)].getObjectHandle()));
    };
    for (size_t i = 0; i < index.entry_rects.size() && i < layout.size(); ++i) {
      link_from_index(index.entry_rects[i].index_page, index.entry_rects[i].rect, layout[i].start);
    }
    for (const auto* rects : {&index.section_rects, &index.agenda_rects}) {
      for (const IndexTargetRect& r : *rects) link_from_index(r.index_page, r.rect, r.start_page);
    }
  }

  // 22. Outline.
  if (parts.outline.available()) parts.outline._add_pdf_bookmarks(out, entries, n, s);

  // 23. Save, encrypted when asked.
  size_t source_bytes = 0;
  for (const PdfBytes& bytes : request.file_bytes_list) source_bytes += bytes->size();
  std::string report = save_report(out, security, source_bytes);

  // The report's objects go first, since they refer to the sources' ones; then the sources,
  // several at a time: freeing every object of every source is a good part of a build.
  forms.reset();
  report_pdf.reset();
  layout.clear();
  release_sources(std::move(sources));
  return report;
}

}  // namespace quillmark::assembly
