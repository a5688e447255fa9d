#include "shell/zorvak_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <QKeySequence>
#include <QShortcut>
#include <QStyleFactory>
#include <QTextBrowser>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codecs/common/coding_threads.h"
#include "codecs/statistical/huffman.h"
#include "files/cores.h"
#include "frame/job.h"
#include "shell/accessibility.h"
#include "shell/look.h"
#include "shell/zorvak_dlg.h"

CZorvakApp::CZorvakApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Zorvak"));
  setApplicationVersion(QStringLiteral(ZORVAK_VERSION));
  setDesktopFileName(QStringLiteral("zorvak"));
  // One style everywhere, so that the fixed layout looks the same on every desktop.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) setStyle(fusion);
  setWindowIcon(application_icon());
  // A job encodes on the cores this process may use (the same bytes as on one).
  coding::set_coding_threads(usable_cores());
  set_huffman_trace_output(nullptr);
}

std::string CZorvakApp::set_trace_file(const std::string& path) {
  if (path == "-") {
    set_huffman_trace_output(stdout);
    return {};
  }
  // A new file only: an existing file is neither truncated nor followed if it is a link.
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (file < 0) {
    const int number = errno;
    if (number == EEXIST)
      return "the trace file \"" + path +
             "\" already exists. Name a new file, or remove that one first.";
    return "cannot create the trace file \"" + path + "\": " + std::strerror(number) +
           ". Name a file in a folder that exists and that you may write to.";
  }
  std::FILE* sink = ::fdopen(file, "w");
  if (!sink) {
    const int number = errno;
    ::close(file);
    return "cannot write the trace file \"" + path + "\": " + std::strerror(number) + ".";
  }
  set_huffman_trace_output(sink);
  return {};
}

CZorvakApp* CZorvakApp::instance() {
  return qobject_cast<CZorvakApp*>(QCoreApplication::instance());
}

bool CZorvakApp::init_instance(const QString& initial_source) {
  // The dialog is never destroyed: the worker of a running job may still use its models.
  auto* dialog = new CZorvakDlg;
  if (!initial_source.isEmpty()) dialog->set_initial_source(initial_source);
  dialog->exec();
  // Closing the dialog ends the program, a running job included.
  dialog->services().shut_down();
  if (dialog->services().job_running() || dialog->services().threads_running() > 0) end_program(0);
  return false;
}

void CZorvakApp::on_help(QWidget* owner) {
  if (!help_) {
    // A window of the dialog's own, so that the modal dialog does not block it, and so that
    // it closes with the dialog.
    help_ = new QTextBrowser(owner);
    help_->setWindowFlag(Qt::Window);
    help_->setAttribute(Qt::WA_DeleteOnClose);
    help_->setWindowTitle(tr("Zorvak Help"));
    describe_help_window(help_);
    help_->setOpenExternalLinks(true);
    help_->resize(640, 600);
    help_->setSource(QUrl(QStringLiteral("qrc:/help/help.md")), QTextDocument::MarkdownResource);
    // The text keeps clear of the window's edges.
    help_->document()->setDocumentMargin(help_margin);
    // Escape and Ctrl+W close it, as they close other viewers.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
      auto* shortcut = new QShortcut(keys, help_);
      shortcut->setContext(Qt::WindowShortcut);
      connect(shortcut, &QShortcut::activated, help_.data(), &QWidget::close);
    }
  }
  help_->show();
  help_->raise();
  help_->activateWindow();
}

void CZorvakApp::quit_help() {
  if (help_) help_->close();
}

void end_program(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}
