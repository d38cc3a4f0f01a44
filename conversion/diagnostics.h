// The conversion diagnostics: a ring of the most recent conversion events, shared by every
// thread, read by the front end's diagnostics drawer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmark::conversion {

inline constexpr size_t _CONV_DIAG_MAX = 250;

// The optional fields of an event; only those given appear in it.
struct DiagFields {
  std::optional<std::string> kind;
  std::optional<std::string> path;
  std::optional<std::string> name;
  std::optional<long long> ms;
  std::optional<std::string> detail;
};

// Prints the "[diag] …" line and appends the event (with `t` and, when a path is given,
// `name`) to the ring, evicting the oldest when full.
void _diag(const std::string& event, const DiagFields& fields = {});

// A copy of the ring, oldest first, cut to its last `limit` entries.
nlohmann::ordered_json _diag_snapshot(std::optional<size_t> limit = 200);

void _diag_clear();

// The first 160 characters (code points) of an error text, as events carry it.
std::string diag_error_text(const std::string& text);

}  // namespace quillmark::conversion
