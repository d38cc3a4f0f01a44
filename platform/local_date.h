// Today's date on the local calendar, the one clock that report periods and title dates read.
#pragma once

#include <chrono>
#include <optional>

namespace quillmark::platform {

// Today's local date, read afresh on every call (a report made just after midnight on the
// first of a month belongs to the new month).
std::chrono::year_month_day local_today();

// Test aid: pins the date every later local_today() returns; nullopt restores the system
// clock. Not to be called while requests are running.
void set_local_today_for_testing(std::optional<std::chrono::year_month_day> pinned);

}  // namespace quillmark::platform
