#pragma once
// Values of the user's registry (HKEY_CURRENT_USER), kept in the INI file
// $XDG_CONFIG_HOME/tidewell/registry.ini (default ~/.config/tidewell/...).
// A key is a group ("[RemoteAccess]"; a key path "A\B" is the group "A/B"),
// a value is an entry of the group. Only read: reading never creates the
// file or its directory. The file is read in Qt's INI format: a text with a
// comma or a semicolon is written in double quotes, because an unquoted list
// is a list of texts, not a text.

#include <string>

namespace platform {

// Full path of the registry file.
std::string RegistryFileName();

// Reads the text value `name` of `key`. False, with value "", when the file,
// the key or the value is missing or the value is not a text (a list, binary
// data, a number in Qt's variant form).
bool ReadRegistryText(const std::string& key, const std::string& name, std::string& value);

}  // namespace platform
