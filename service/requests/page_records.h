// The page's records as JSON read into the typed records the report is built from: the
// title block (`title_config`) and the options record; and the default options record as the
// page receives it.
#pragma once

#include <optional>
#include <stdexcept>

#include "assembly/report_options.h"
#include "assembly/title_config.h"
#include "service/http/json_text.h"

namespace quillmark::service {

// A `title_config` that cannot be read: a size or percentage that is not a whole number.
class TitleConfigError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// None for the plain title (missing, null, empty, or not an object). Values of the wrong
// type fall back to their defaults, except the whole numbers (`font_size`,
// `line_spacing_extra`, `logo_size`, `logo_opacity`, a line's `font_size`): a number with a
// fraction is cut to its whole part, a text must read as a whole number, anything else
// throws TitleConfigError naming the key. Font sizes are limited to
// 1–assembly::MAX_TITLE_FONT_SIZE and the extra spacing to ±MAX_TITLE_FONT_SIZE.
std::optional<assembly::TitleConfig> parse_title_config(const json& title_config);

// The options record laid over the defaults of assembly::ReportOptions: a member given as
// null, or absent, keeps its default, and so does each member of `security`. Throws
// std::invalid_argument when `options` or its `security` is neither an object nor null
// ("options must be an object"), or a text or whole-number option has the wrong kind
// ("Invalid value for option pg_font_size: \"big\"").
assembly::ReportOptions read_report_options(const json& options);

// The options record as the page reads it (the defaults the page starts from, for one).
json options_record(const assembly::ReportOptions& options);

}  // namespace quillmark::service
