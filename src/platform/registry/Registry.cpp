#include "platform/registry/Registry.h"

#include <pwd.h>
#include <unistd.h>

#include <QSettings>
#include <cstdlib>
#include <filesystem>

#include "platform/ui/QtText.h"

namespace platform {

namespace {
std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

std::string ConfigDir() {
  // Relative values are ignored, as the base directory rules ask.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
  return HomeDir() + "/.config";
}
}  // namespace

std::string RegistryFileName() { return ConfigDir() + "/tidewell/registry.ini"; }

bool ReadRegistryText(const std::string& key, const std::string& name, std::string& value) {
  value.clear();
  const std::string file = RegistryFileName();
  std::error_code ec;
  // QSettings never writes unless a value is set; the check only spares the parse.
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  std::string group = key;
  for (char& c : group)
    if (c == '\\') c = '/';
  QSettings settings(ToQString(file), QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) return false;
  const QVariant v = settings.value(ToQString(group) + "/" + ToQString(name));
  if (v.typeId() != QMetaType::QString) return false;
  value = FromQString(v.toString());
  return true;
}

}  // namespace platform
