// zorvak: the desktop face of the file coder, one dialog.
//   zorvak [--trace TRACE_FILE] [FILE]
//       starts with FILE in the source box (as a file manager's "Open with" does); with
//       --trace, the Huffman encoder's trace lines go to TRACE_FILE, a new file
//   zorvak --help | --version
#include <QFileInfo>
#include <QUrl>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/accessibility.h"
#include "shell/shell_strings.h"
#include "shell/zorvak_app.h"

namespace {

// A path as a file manager passes it: a plain path, or a file URL.
QString local_path(const QString& argument) {
  if (argument.startsWith(QStringLiteral("file:"))) return QUrl(argument).toLocalFile();
  return QFileInfo(argument).absoluteFilePath();
}

[[noreturn]] void refuse_arguments(const QString& why) {
  std::fprintf(stderr, "zorvak: %s\n%s\n", qPrintable(why),
               shell_string_table(shell_string::usage).c_str());
  end_program(1);
}

// --help and --version answer before the application object exists, so they need no display.
// Qt's own options (-platform NAME, -display DISPLAY) may stand before them; "--" ends the
// options, so a file may be called --help.
void answer_without_display(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--") == 0) return;
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      std::printf("%s\n", shell_string_table(shell_string::usage).c_str());
      end_program(0);
    }
    if (std::strcmp(argument, "--version") == 0) {
      std::printf("zorvak %s\n", ZORVAK_VERSION);
      end_program(0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  answer_without_display(argc, argv);
  CZorvakApp app(argc, argv);
  install_accessibility();  // before any widget exists, so that each gets its own interface
  // Qt has taken its own options out of the arguments by now.
  QStringList arguments = app.arguments().mid(1);
  QString trace_path;
  bool options_ended = false;
  while (!arguments.isEmpty()) {
    const QString option = arguments.front();
    if (option == QStringLiteral("--")) {
      arguments.pop_front();
      options_ended = true;
      break;
    }
    if (option == QStringLiteral("--trace")) {
      if (arguments.size() < 2) refuse_arguments(QStringLiteral("--trace needs a file name"));
      trace_path = arguments[1];
      arguments.remove(0, 2);
    } else if (option.startsWith(QStringLiteral("--trace="))) {
      trace_path = option.mid(8);
      arguments.pop_front();
    } else {
      break;
    }
  }
  if (arguments.size() > 1)
    refuse_arguments(QStringLiteral("unexpected argument \"%1\"").arg(arguments[1]));
  const QString first = arguments.value(0);
  if (!options_ended && first.startsWith(u'-') && first.size() > 1)
    refuse_arguments(QStringLiteral("unexpected argument \"%1\"").arg(first));
  if (!trace_path.isEmpty()) {
    const std::string problem = app.set_trace_file(trace_path.toStdString());
    if (!problem.empty()) {
      std::fprintf(stderr, "zorvak: %s\n", problem.c_str());
      end_program(1);
    }
  }
  app.init_instance(first.isEmpty() ? QString() : local_path(first));
  // No message loop after the dialog: the program ends here, whatever a worker still does.
  end_program(0);
}
