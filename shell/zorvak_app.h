// The application object: starts the main dialog, runs it modally, and ends the program when
// it closes. It also owns the help command (the Help button).
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTextBrowser>

class CZorvakApp : public QApplication {
  Q_OBJECT

 public:
  CZorvakApp(int& argc, char** argv);

  // The running application object, or null where the program made a plain QApplication.
  static CZorvakApp* instance();

  // Runs the main dialog until it closes, with the source box holding initial_source; false,
  // so that the program ends at once.
  bool init_instance(const QString& initial_source = {});

  // ID_HELP: opens the help window on the help document, owned by the dialog.
  void on_help(QWidget* owner);
  void quit_help();
  QTextBrowser* help_window() const { return help_; }

 private:
  QPointer<QTextBrowser> help_;
};

// Ends the process now, without waiting for a worker that may still run or wait for the
// window: what it has written stays written.
[[noreturn]] void end_program(int status);
