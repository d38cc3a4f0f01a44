// The options record of a report as a typed record: every option with its default (the one
// place they are written), and the values the pipeline derives from them. The page's JSON
// form is read into it at the service's edge.
#pragma once

#include <string>

namespace quillmark::assembly {

// Who may do what with the report, and whether it is encrypted.
struct ReportSecurity {
  bool can_print = true;
  bool can_copy = false;
  bool can_modify = false;
  bool can_extract = false;
  bool encrypt = false;
  std::string user_password;
  std::string owner_password;
};

struct ReportOptions {
  std::string report_period = "default";
  bool show_checklist = true;
  std::string summary_page_title = "Executive Analysis";
  std::string publish_path;
  std::string bop_eop_format = "MMM dd, yyyy";
  std::string pg_format = "Page # of ##";
  std::string pg_location = "bottom-right";
  std::string pg_font = "Helvetica";
  int pg_font_size = 9;
  bool pg_landscape_rotate = false;
  bool pg_duplex = false;
  bool keep_source_outlines = true;
  bool keep_source_links = true;
  bool keep_form_fields = true;  // the fields of kept pages stay fillable
  bool page_labels = true;       // /PageLabels: the index pages roman, the documents from 1
  bool linearize = false;        // written linearised ("fast web view")
  bool mark_changes = true;      // a saved set's documents changed since its last pack are marked
  ReportSecurity security;
};

// Text alignment of the page number inside its box by location (PDF quadding values):
// 0 left, 1 centre, 2 right (also for unknown locations).
int Q_MAP(const std::string& location);

// The face (a display name of FONTS) that page numbers and footer lines are printed in for
// `pg_font`: always the bold variant, "Helvetica Bold" turned into "Times Bold", as reports
// and saved sets made with that choice have always printed.
std::string page_number_face(const std::string& pg_font);

// The standard base font of that face.
std::string page_number_base_font(const std::string& pg_font);

// The page-number options as the pipeline uses them.
struct PageNumberSettings {
  std::string format;    // pg_format
  std::string location;  // pg_location
  std::string base_font;
  int font_size = 9;
  int footer_font_size = 8;  // font_size - 1, at least 6
  int q_align = 2;
  bool landscape_rotate = false;
  bool duplex = false;
  bool shown = true;  // false when the format is "none" in any case
};
PageNumberSettings page_number_settings(const ReportOptions& options);

}  // namespace quillmark::assembly
