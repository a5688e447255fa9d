// The application object: starts the main dialog, runs it modally, and ends the program when
// it closes. It also owns the help window (the Help button) and where the trace lines go.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTextBrowser>
#include <string>

class CZorvakApp : public QApplication {
  Q_OBJECT

 public:
  CZorvakApp(int& argc, char** argv);

  // The running application object, or null where the program made a plain QApplication.
  static CZorvakApp* instance();

  // Runs the main dialog until it closes, with the source box holding initial_source; false,
  // so that the program ends at once.
  bool init_instance(const QString& initial_source = {});

  // The Huffman encoder's trace lines go nowhere unless the program was started with
  // --trace: this sends them to path, a file that must not exist yet ("-" for the standard
  // output). Returns what went wrong, or an empty text.
  std::string set_trace_file(const std::string& path);

  // ID_HELP: opens the help window on the help document, owned by the dialog.
  void on_help(QWidget* owner);
  void quit_help();
  QTextBrowser* help_window() const { return help_; }
  // The room between the help text and the window's edges, in pixels.
  static constexpr int help_margin = 16;

 private:
  QPointer<QTextBrowser> help_;
};

// Ends the process now, without waiting for a worker that may still run or wait for the
// window: what it has written stays written.
[[noreturn]] void end_program(int status);
