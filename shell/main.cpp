// zorvak: the desktop face of the file coder, one dialog.
//   zorvak [FILE]   starts with FILE in the source box (as a file manager's "Open with" does)
#include <QFileInfo>
#include <QUrl>
#include <cstdio>

#include "shell/shell_strings.h"
#include "shell/zorvak_app.h"

namespace {

// A path as a file manager passes it: a plain path, or a file URL.
QString local_path(const QString& argument) {
  if (argument.startsWith(QStringLiteral("file:"))) return QUrl(argument).toLocalFile();
  return QFileInfo(argument).absoluteFilePath();
}

}  // namespace

int main(int argc, char** argv) {
  CZorvakApp app(argc, argv);
  // Qt has taken its own options out of the arguments by now.
  QStringList arguments = app.arguments().mid(1);
  if (!arguments.isEmpty() && arguments.front() == QStringLiteral("--")) arguments.pop_front();
  const QString first = arguments.value(0);
  if (first == QStringLiteral("--help") || first == QStringLiteral("-h")) {
    std::printf("%s\n", shell_string_table(shell_string::usage).c_str());
    end_program(0);
  }
  if (first == QStringLiteral("--version")) {
    std::printf("zorvak %s\n", ZORVAK_VERSION);
    end_program(0);
  }
  if (arguments.size() > 1 || (first.startsWith(u'-') && first.size() > 1)) {
    std::fprintf(stderr, "zorvak: unexpected argument \"%s\"\n%s\n",
                 qPrintable(arguments.size() > 1 ? arguments[1] : first),
                 shell_string_table(shell_string::usage).c_str());
    end_program(1);
  }
  app.init_instance(first.isEmpty() ? QString() : local_path(first));
  // No message loop after the dialog: the program ends here, whatever a worker still does.
  end_program(0);
}
