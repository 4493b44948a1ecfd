#include "platform/ui/WidgetText.h"

#include <QStringDecoder>

namespace platform {

QString ToQt(const std::string& text) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString q = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (utf8.hasError()) q = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  return q;
}

std::string FromQt(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace platform
