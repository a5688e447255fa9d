#include "shell/compare_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>

namespace {

// How much nicer than the program the comparison's threads run.
constexpr int background_niceness = 5;

}  // namespace

compare_thread::compare_thread(QObject* parent) : QThread(parent) {}

compare_thread::~compare_thread() {
  ask_to_stop();
  wait();
}

void compare_thread::begin(int run, settings what) {
  // The last run has said it ended, and its thread may still be on its way out.
  wait();
  run_ = run;
  settings_ = std::move(what);
  stop_.store(false, std::memory_order_relaxed);
  start();
}

void compare_thread::run() {
  // The methods yield to the window's thread and to the dialog's own job: a comparison is
  // work in the background. The pool's threads take this thread's niceness with them.
  const id_t self = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(nice + background_niceness, 19));
  QElapsedTimer clock;
  clock.start();
  const int run = run_;
  compare_request request;
  request.source_fd = settings_.source_fd;
  request.source_name = settings_.source_name;
  request.threads = std::max(1, settings_.threads);
  request.stop = &stop_;
  request.after_encode = settings_.after_encode;
  // Queued to the window: the row is copied into the event, so the runner's own copy may go.
  request.row = [this, run](const compare_row& row) { emit row_finished(run, row); };
  QString error;
  try {
    compare_methods(request);
  } catch (const std::bad_alloc&) {
    error = tr("There was not enough memory to go on.");
  } catch (const std::exception& failure) {
    error = QString::fromLocal8Bit(failure.what());
  } catch (...) {
    error = tr("It stopped for a reason it did not give.");
  }
  if (settings_.source_fd >= 0) ::close(settings_.source_fd);
  settings_ = {};
  emit run_ended(run, stop_asked(), static_cast<double>(clock.nsecsElapsed()) / 1e9, error);
}
