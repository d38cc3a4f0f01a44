/*
 * Reads, checks, masks and replaces the API key inside a settings object, and keeps the acceptance
 * flag beside it. Writers go through put_api_key, which seals the key and removes the clear form;
 * store_api_key wraps that in an update of the settings file. The order of sealing and erasing
 * decides what a failure leaves behind.
 */
#include "analysis/api_key.h"

#include "analysis/text_chars.h"
#include "platform/json_file.h"

namespace quillmark::analysis {

namespace {

std::optional<std::string> text_member(const json& settings, const char* name) {
  if (!settings.is_object()) return std::nullopt;
  auto it = settings.find(name);
  if (it == settings.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string _get_api_key(const json& settings, const platform::KeyStore& keys) {
  if (auto sealed = text_member(settings, SEALED_API_KEY_SETTING)) {
    // A sealed text that does not open gives "" and does not fall back to a clear key.
    return keys.unseal(*sealed).value_or("");
  }
  return text_member(settings, API_KEY_SETTING).value_or("");
}

// A key of exactly 20 characters fails and 21 pass; this checks length and does not ask the API.
bool _api_key_valid(std::string_view key) { return char_count(trim(key)) > 20; }

std::string api_key_mask(std::string_view key) {
  size_t length = char_count(key);
  if (length == 0) return "";
  if (length <= 12) return "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  std::string head = first_chars(key, 8);
  std::string all(key);
  // The last four characters: skip all but them from the front.
  size_t skip = first_chars(key, length - 4).size();
  return head + "\xE2\x80\xA6" + all.substr(skip);
}

void put_api_key(json& settings, std::string_view key, const platform::KeyStore& keys) {
  std::string clear = trim(key);
  std::optional<std::string> sealed;
  // Sealing can throw, so it runs before the first change to `settings`.
  if (!clear.empty()) sealed = keys.seal(clear);
  if (!settings.is_object()) settings = json::object();
  settings.erase(API_KEY_SETTING);
  if (sealed) {
    settings[SEALED_API_KEY_SETTING] = *sealed;
  } else {
    settings.erase(SEALED_API_KEY_SETTING);
  }
}

bool reseal_api_key(json& settings, const platform::KeyStore& keys) {
  auto clear = text_member(settings, API_KEY_SETTING);
  if (!settings.is_object() || !settings.contains(API_KEY_SETTING)) return false;
  bool has_sealed = text_member(settings, SEALED_API_KEY_SETTING).has_value();
  if (has_sealed || !clear || trim(*clear).empty()) {
    // A sealed key already wins over the clear one; an empty or odd value is no key.
    settings.erase(API_KEY_SETTING);
    return true;
  }
  std::string key = *clear;
  // Erased before sealing, so a throw from put_api_key cannot leave the clear key behind.
  settings.erase(API_KEY_SETTING);
  put_api_key(settings, key, keys);
  return true;
}

bool analysis_accepted(const json& settings) {
  if (!settings.is_object()) return false;
  auto it = settings.find(ANALYSIS_ACCEPTED_SETTING);
  return it != settings.end() && it->is_boolean() && it->get<bool>();
}

bool store_api_key(const std::filesystem::path& conf_file, std::string_view key, bool accept,
                   const platform::KeyStore& keys) {
  bool accepted = false;
  platform::update_json_file(conf_file, [&](json& settings) {
    if (!settings.is_object()) settings = json::object();
    put_api_key(settings, key, keys);
    // Without `accept` an earlier acceptance is kept, not withdrawn.
    if (accept) settings[ANALYSIS_ACCEPTED_SETTING] = true;
    accepted = analysis_accepted(settings);
    return true;
  });
  return accepted;
}

}  // namespace quillmark::analysis
