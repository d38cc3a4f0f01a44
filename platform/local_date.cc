/*
 * Gives the local calendar date, or the pinned one that set_local_today_for_testing stores under
 * the shared mutex.
 */
#include "platform/local_date.h"

#include <mutex>

#include <time.h>

namespace quillmark::platform {

namespace {

std::mutex pinned_mutex;
std::optional<std::chrono::year_month_day> pinned_date;  // guarded by pinned_mutex

}  // namespace

std::chrono::year_month_day local_today() {
  {
    // The lock ends with this block, so the system clock is read without it.
    std::lock_guard<std::mutex> lock(pinned_mutex);
    if (pinned_date) return *pinned_date;
  }
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 become year 2000, month 1.
  return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

void set_local_today_for_testing(std::optional<std::chrono::year_month_day> pinned) {
  std::lock_guard<std::mutex> lock(pinned_mutex);
  pinned_date = pinned;
}

}  // namespace quillmark::platform
