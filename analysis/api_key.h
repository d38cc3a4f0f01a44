// The user's Anthropic API key and acceptance of the analysis feature, as the settings
// file keeps them.
//
// The key is stored sealed (platform/key_store.h) under `anthropic_api_key_sealed`; the
// settings file never holds it clear after a write. An older settings file may still hold
// a clear `anthropic_api_key`: it is used as the key, and reseal_api_key drops it at the
// next write. The key itself is never printed, logged or put in an error text; only the
// mask leaves this module.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/key_store.h"

namespace quillmark::analysis {

using json = nlohmann::ordered_json;

inline constexpr const char* API_KEY_SETTING = "anthropic_api_key";  // the older, clear form
inline constexpr const char* SEALED_API_KEY_SETTING = "anthropic_api_key_sealed";
inline constexpr const char* ANALYSIS_ACCEPTED_SETTING = "analysis_accepted";

// The key held by a settings object: the sealed one when there is one (nothing when it does
// not open with this key store: another user's, a damaged text), else a clear one, else "".
std::string _get_api_key(const json& settings, const platform::KeyStore& keys);

// Non-empty and longer than 20 characters once trimmed.
bool _api_key_valid(std::string_view key);

// First 8 characters, "…", last 4 for a key of more than 12 characters; "••••" for a
// shorter non-empty one; "" for none. Measured on the key as stored, untrimmed.
std::string api_key_mask(std::string_view key);

// Changes `settings` so that it holds `key` (trimmed) sealed and no clear key; an empty
// key removes both forms. Throws std::runtime_error when the key cannot be sealed (the key
// file cannot be made), `settings` then unchanged.
void put_api_key(json& settings, std::string_view key, const platform::KeyStore& keys);

// For every write of the settings file: a clear key found in `settings` is sealed and the
// clear value dropped. Returns whether `settings` changed. When the key cannot be sealed the
// clear value is dropped all the same (so it is never written again) and the failure thrown
// after `settings` has changed.
bool reseal_api_key(json& settings, const platform::KeyStore& keys);

// The stored analysis acceptance (false unless the member is true).
bool analysis_accepted(const json& settings);

// POST /api-key's write: the trimmed key (empty removes it) and, when `accept`, the
// acceptance set, in one read-modify-write of the settings file under its lock. Returns the
// acceptance as now stored. Throws when the file or the key cannot be written.
bool store_api_key(const std::filesystem::path& conf_file, std::string_view key, bool accept,
                   const platform::KeyStore& keys);

}  // namespace quillmark::analysis
