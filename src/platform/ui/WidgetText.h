#pragma once
// Text at the widget edge: the system's bytes as UTF-8, falling back to
// Latin-1 for bytes that are not valid UTF-8.

#include <QString>

#include <string>

namespace platform {

QString ToQt(const std::string& text);
std::string FromQt(const QString& text);

}  // namespace platform
