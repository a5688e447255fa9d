// What the dialog tells the desktop besides its window, over the session's D-Bus: a
// notification when a long job ends while the window is not active (the freedesktop
// Notifications service), the job's progress on the taskbar entry where the desktop shows it
// (the launcher-entry signal), and the folder of a finished output shown in the file manager
// (the FileManager1 service, else the folder opened as a URL). Without a session bus each does
// nothing, or opens the folder.
#pragma once

#include <QDBusMessage>
#include <QString>

namespace desktop_signals {

// A job longer than this that ends while the window is not active is announced.
inline constexpr int notify_after_ms = 5000;

// The Notify call for a job's end: its summary ("Zorvak: job done") and body (what became of
// the output).
QDBusMessage notification(const QString& summary, const QString& body);
// The launcher entry's update: progress from 0 to 1, shown or not.
QDBusMessage launcher_update(double progress, bool visible);
// The ShowItems call that shows this file selected in its folder.
QDBusMessage show_item(const QString& path);

void notify(const QString& summary, const QString& body);
void show_progress(double progress, bool visible);
// Shows the file in its folder; false when neither the file manager nor the desktop could.
bool show_in_folder(const QString& path);

}  // namespace desktop_signals
