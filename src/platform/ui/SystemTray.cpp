#include "platform/ui/SystemTray.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QSystemTrayIcon>

#include "platform/ui/MessageBox.h"

namespace platform {

namespace {
const char* const kWatcher = "org.kde.StatusNotifierWatcher";
// A watcher that does not answer must not hold up the start.
constexpr int kCallTimeoutMs = 2000;

bool HostRegistered(const QDBusConnection& bus) {
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kWatcher)) return false;
  QDBusMessage get =
      QDBusMessage::createMethodCall(kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get");
  get << QString(kWatcher) << QString("IsStatusNotifierHostRegistered");
  const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, kCallTimeoutMs);
  return reply.isValid() && reply.value().variant().toBool();
}
}  // namespace

bool StatusNotifierHostRegistered(const std::string& busAddress) {
  if (busAddress.empty()) return HostRegistered(QDBusConnection::sessionBus());
  const QString name = "tidewell-tray-probe";
  bool registered = HostRegistered(QDBusConnection::connectToBus(QString::fromStdString(busAddress), name));
  QDBusConnection::disconnectFromBus(name);
  return registered;
}

bool SystemTrayAvailable() { return !HasDisplay() || QSystemTrayIcon::isSystemTrayAvailable(); }

bool TrayReportsDoubleClicks() { return !HasDisplay() || !StatusNotifierHostRegistered(); }

}  // namespace platform
