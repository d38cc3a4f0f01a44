// The older desktop tool's settings in the user's registry. On this platform that is the
// HKEY_CURRENT_USER hive of a Wine prefix: `user.reg` in $WINEPREFIX, else in ~/.wine.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quillmark::platform {

// The file of the current user's hive, or an empty path when there is no prefix.
std::filesystem::path wine_user_hive();

// The string values of `key` (as "Software\\Vendor\\App", one backslash between parts,
// letter case ignored) in a hive file's text, by value name; nothing when the key is not
// there. Escapes (\\, \", \n, \xHHHH) are decoded.
std::optional<std::map<std::string, std::string>> registry_key_values(const std::string& hive_text,
                                                                      const std::string& key);

}  // namespace quillmark::platform
