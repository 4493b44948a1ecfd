#include "platform/ui/QtText.h"

#include <QStringDecoder>

namespace platform {

QString ToQString(const std::string& s) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString q = utf8.decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
  if (utf8.hasError()) q = QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
  return q;
}

std::string FromQString(const QString& s) { return s.toStdString(); }

}  // namespace platform
