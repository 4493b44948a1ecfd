#pragma once
// Conversion of the system's byte texts at the widget edge.

#include <QString>
#include <string>

namespace platform {

// UTF-8, falling back to Latin-1 for text that is not valid UTF-8.
QString ToQString(const std::string& s);
std::string FromQString(const QString& s);

}  // namespace platform
