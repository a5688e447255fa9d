// Drives the real dialog without a display (QT_QPA_PLATFORM=offscreen), for the README's
// screenshot and for the benchmark's dialog run.
//
//   zorvak-shell-tool screenshot OUT.png [about|help]
//       the dialog in its initial state, as the screen shows it (or its About box, or the
//       help window)
//   zorvak-shell-tool job encode|decode METHOD SOURCE DEST [PASSWORD]
//       fills the boxes, presses the button, waits for "Idle"; prints the job's seconds, how
//       often the counters were repainted per second, and the longest time the dialog took
//       to answer a queued event (its responsiveness) during the job
//   zorvak-shell-tool compare SOURCE [THREADS [STOP_AFTER_ROWS]]
//       runs the Compare Methods window over SOURCE on THREADS threads (default: the cores)
//       to its end, or presses Stop once that many rows are in; prints the run's seconds, its
//       rows, the longest time the window's thread took to answer a queued event meanwhile,
//       and how long the run took to end after the Stop
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/methods.h"
#include "frame/job.h"
#include "shell/about_dlg.h"
#include "shell/compare_window.h"
#include "shell/dialog_template.h"
#include "shell/password_box.h"
#include "shell/zorvak_app.h"
#include "shell/zorvak_dlg.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: zorvak-shell-tool screenshot OUT.png [about|help]\n"
               "       zorvak-shell-tool job encode|decode METHOD SOURCE DEST [PASSWORD]\n"
               "       zorvak-shell-tool compare SOURCE [THREADS [STOP_AFTER_ROWS]]\n");
  return 1;
}

int screenshot(CZorvakDlg& dialog, const char* out, const char* what) {
  dialog.show();
  QCoreApplication::processEvents();
  QWidget* shown = &dialog;
  CAboutDlg about(&dialog);
  if (std::strcmp(what, "about") == 0) {
    about.show();
    shown = &about;
  } else if (std::strcmp(what, "help") == 0) {
    dialog.on_help();
    shown = CZorvakApp::instance()->help_window();
  }
  QCoreApplication::processEvents();
  if (!shown->grab().save(QString::fromLocal8Bit(out), "PNG")) {
    std::fprintf(stderr, "zorvak-shell-tool: cannot write %s\n", out);
    return 1;
  }
  return 0;
}

int run_job_through_dialog(CZorvakDlg& dialog, char** args, int count) {
  const bool encode = std::strcmp(args[0], "encode") == 0;
  const MethodIndex method = method_by_name(args[1]);
  if (method < 0) {
    std::fprintf(stderr, "zorvak-shell-tool: no method \"%s\"\n", args[1]);
    return 1;
  }
  // The "Reset" box of the two-pass encoders is answered at once.
  dialog.services().set_box_presenter([](QWidget*, box_kind, const QString&, const QString& text) {
    if (text != QStringLiteral("Reset")) std::fprintf(stderr, "message: %s\n", qPrintable(text));
    return true;
  });
  dialog.show();
  auto* list = qobject_cast<QComboBox*>(dialog.control(control_id::method));
  list->setCurrentIndex(method);
  dialog.on_method_changed();
  qobject_cast<QLineEdit*>(dialog.control(control_id::source))
      ->setText(QString::fromLocal8Bit(args[2]));
  qobject_cast<QLineEdit*>(dialog.control(control_id::dest))
      ->setText(QString::fromLocal8Bit(args[3]));
  if (count > 4) {
    dialog.m_password = args[4];
    dialog.update_data(false);
  }

  // Measures how late a 10 ms timer fires: the dialog's answer time to input.
  qint64 worst_lateness_ms = 0;
  QElapsedTimer since_tick;
  QTimer probe;
  probe.setInterval(10);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    worst_lateness_ms = std::max(worst_lateness_ms, since_tick.restart() - 10);
  });

  QEventLoop loop;
  QObject::connect(&dialog.services(), &qt_window_services::thread_finished, &loop,
                   &QEventLoop::quit, Qt::QueuedConnection);
  QElapsedTimer clock;
  clock.start();
  since_tick.start();
  probe.start();
  qobject_cast<QPushButton*>(dialog.control(encode ? control_id::encode : control_id::decode))
      ->click();
  loop.exec();
  const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  probe.stop();
  auto* status = qobject_cast<QLabel*>(dialog.control(control_id::status));
  std::printf(
      "seconds %.3f repaints_per_second %.1f worst_answer_ms %lld status %s read %s written %s\n",
      seconds, static_cast<double>(dialog.display_repaints()) / seconds,
      static_cast<long long>(worst_lateness_ms), qPrintable(status->text()),
      qPrintable(qobject_cast<QLabel*>(dialog.control(control_id::read))->text()),
      qPrintable(qobject_cast<QLabel*>(dialog.control(control_id::written))->text()));
  return status->text() == QStringLiteral("Idle") ? 0 : 1;
}

int run_comparison(CZorvakDlg& dialog, char** args, int count) {
  compare_window window(QString::fromLocal8Bit(args[0]), &dialog);
  if (count > 1) window.set_threads(std::atoi(args[1]));
  const std::size_t stop_after = count > 2 ? static_cast<std::size_t>(std::atoi(args[2])) : 0;
  window.show();

  // Measures how late a 5 ms timer fires: the window's answer time to input.
  qint64 worst_lateness_ms = 0;
  std::vector<qint64> lateness;
  QElapsedTimer since_tick, clock, since_stop;
  QTimer probe;
  probe.setInterval(5);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 late = since_tick.restart() - 5;
    lateness.push_back(late);
    worst_lateness_ms = std::max(worst_lateness_ms, late);
    if (stop_after > 0 && window.rows().size() >= stop_after && !since_stop.isValid()) {
      since_stop.start();
      window.stop_button()->click();
    }
  });
  QEventLoop loop;
  QObject::connect(&window, &compare_window::run_ended, &loop, &QEventLoop::quit,
                   Qt::QueuedConnection);
  clock.start();
  since_tick.start();
  probe.start();
  window.start();
  loop.exec();
  probe.stop();
  std::sort(lateness.begin(), lateness.end());
  const qint64 p99 = lateness.empty() ? 0 : lateness[lateness.size() * 99 / 100];
  std::printf(
      "seconds %.3f threads %d rows %zu worst_answer_ms %lld p99_answer_ms %lld stop_ms %.1f "
      "state %s\n",
      static_cast<double>(clock.nsecsElapsed()) / 1e9, window.threads(), window.rows().size(),
      static_cast<long long>(worst_lateness_ms), static_cast<long long>(p99),
      since_stop.isValid() ? static_cast<double>(since_stop.nsecsElapsed()) / 1e6 : 0.0,
      qPrintable(window.message_label()->text()));
  return window.state() == compare_window::run_state::failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  CZorvakApp app(argc, argv);
  if (argc < 2) return usage();
  auto* dialog = new CZorvakDlg;
  int status = 1;
  if (std::strcmp(argv[1], "screenshot") == 0 && (argc == 3 || argc == 4))
    status = screenshot(*dialog, argv[2], argc == 4 ? argv[3] : "dialog");
  else if (std::strcmp(argv[1], "job") == 0 && (argc == 6 || argc == 7))
    status = run_job_through_dialog(*dialog, argv + 2, argc - 2);
  else if (std::strcmp(argv[1], "compare") == 0 && argc >= 3 && argc <= 5)
    status = run_comparison(*dialog, argv + 2, argc - 2);
  else
    return usage();
  end_program(status);
}
