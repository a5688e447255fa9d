#include "shell/zorvak_app.h"

#include <QStyleFactory>
#include <QTextBrowser>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "codecs/common/coding_threads.h"
#include "frame/job.h"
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
  coding::set_coding_threads(QThread::idealThreadCount());
}

CZorvakApp* CZorvakApp::instance() {
  return qobject_cast<CZorvakApp*>(QCoreApplication::instance());
}

bool CZorvakApp::init_instance(const QString& initial_source) {
  // The dialog is never destroyed: the worker of a running job may still use its models.
  auto* dialog = new CZorvakDlg;
  set_main_window(&dialog->services());
  if (!initial_source.isEmpty()) dialog->set_initial_source(initial_source);
  dialog->exec();
  // Closing the dialog ends the program, a running job included.
  dialog->services().shut_down();
  if (job_running() || dialog->services().threads_running() > 0) end_program(0);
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
    help_->setOpenExternalLinks(true);
    help_->resize(640, 600);
    help_->setSource(QUrl(QStringLiteral("qrc:/help/help.md")), QTextDocument::MarkdownResource);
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
