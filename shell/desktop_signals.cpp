/*
 * Builds D-Bus messages and sends them on the session bus. The builders only assemble a message,
 * so its arguments can be examined without a bus; the senders fetch the connection anew on each
 * call and share no state. Notifications and progress go out without waiting, while
 * show_in_folder() waits for its reply, which decides whether the fallback is needed.
 */
#include "shell/desktop_signals.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

namespace desktop_signals {

namespace {

const QString desktop_entry = QStringLiteral("zorvak");

// Asks for a current owner of the name: a service that is not running yet counts as absent, and so
// does a failed query.
bool bus_has(const QString& service) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  const auto registered = bus.interface()->isServiceRegistered(service);
  return registered.isValid() && registered.value();
}

}  // namespace

QDBusMessage notification(const QString& summary, const QString& body) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), desktop_entry);
  // The argument order and types are the service's: 0u, an unsigned 32-bit number, replaces no
  // earlier notification, and -1 leaves the display time to the server.
  call << QStringLiteral("Zorvak") << 0u << desktop_entry << summary << body << QStringList()
       << hints << -1;
  return call;
}

QDBusMessage launcher_update(double progress, bool visible) {
  QDBusMessage signal = QDBusMessage::createSignal(
      QStringLiteral("/org/zorvak/Zorvak"), QStringLiteral("com.canonical.Unity.LauncherEntry"),
      QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("progress"), progress);
  properties.insert(QStringLiteral("progress-visible"), visible);
  signal << QStringLiteral("application://zorvak.desktop") << properties;
  return signal;
}

QDBusMessage show_item(const QString& path) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString()}
       << QString();
  return call;
}

void notify(const QString& summary, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) bus.asyncCall(notification(summary, body));
}

void show_progress(double progress, bool visible) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) bus.send(launcher_update(progress, visible));
}

bool show_in_folder(const QString& path) {
  if (bus_has(QStringLiteral("org.freedesktop.FileManager1"))) {
    // Blocks the caller for at most 3000 ms; a timeout also comes back as an error message, and
    // the folder is then opened below.
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(show_item(path), QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ErrorMessage) return true;
  }
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace desktop_signals
