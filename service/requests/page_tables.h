// What the report page offers and checks against, taken from the tables the service itself
// works from, so that the page never keeps a copy of its own that could drift from them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quillmark::service {

// The record the page reads at start:
//   periods                 [[key, label], ...] in the order offered
//   page_number_formats     [[key, example], ...]: "Page # of ##" shows as "Page 3 of 12"
//   page_number_locations   [[key, label], ...]
//   page_number_fonts       [[name, label], ...]: the label names the face the numbers are
//                           printed in when it is not the choice itself
//   month_names             the twelve month names of report file names
//   default_options         the options record every report starts from
//   office_extensions       [".doc", ...]: the documents that are converted when added
//   analysis_defaults       {length, tone, operation}: what a document's analysis starts from
nlohmann::ordered_json page_tables();

}  // namespace quillmark::service
