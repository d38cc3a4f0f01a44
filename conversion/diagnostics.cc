/*
 * Records each conversion event twice: as one line of text for the platform's diagnostic output,
 * and as a JSON object at the back of a bounded in-memory queue. One mutex guards the queue for
 * writers, snapshots and clearing; an entry is fully built before the lock is taken, so the lock
 * is held briefly.
 */
#include "conversion/diagnostics.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "platform/text.h"

namespace quillmark::conversion {

namespace {

std::mutex ring_mutex;
std::deque<nlohmann::ordered_json> ring;

std::string base_name(const std::string& path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void _diag(const std::string& event, const DiagFields& fields) {
  std::optional<std::string> name = fields.name;
  if (!name && fields.path) name = base_name(*fields.path);

  std::ostringstream line;
  line << event;
  // A given name may itself be a path, so the printed line cuts it again; the JSON entry keeps it
  // as given.
  if (name) line << ' ' << base_name(*name);
  if (fields.ms) line << ' ' << *fields.ms << "ms";
  if (fields.detail) line << ' ' << *fields.detail;
  platform::diagnostic("diag", line.str());

  nlohmann::ordered_json entry = {{"t", now_seconds()}, {"event", event}};
  if (fields.kind) entry["kind"] = *fields.kind;
  if (fields.path) entry["path"] = *fields.path;
  if (name) entry["name"] = *name;
  if (fields.ms) entry["ms"] = *fields.ms;
  if (fields.detail) entry["detail"] = *fields.detail;
  std::lock_guard lock(ring_mutex);
  ring.push_back(std::move(entry));
  while (ring.size() > _CONV_DIAG_MAX) ring.pop_front();
}

nlohmann::ordered_json _diag_snapshot(std::optional<size_t> limit) {
  std::lock_guard lock(ring_mutex);
  // With 250 entries and a limit of 200 the first 50 are skipped. The size test comes first
  // because the unsigned subtraction would wrap for a limit above the size.
  size_t skip = limit && ring.size() > *limit ? ring.size() - *limit : 0;
  auto out = nlohmann::ordered_json::array();
  for (size_t i = skip; i < ring.size(); ++i) out.push_back(ring[i]);
  return out;
}

void _diag_clear() {
  std::lock_guard lock(ring_mutex);
  ring.clear();
}

std::string diag_error_text(const std::string& text) { return platform::first_characters(text, 160); }

}  // namespace quillmark::conversion
