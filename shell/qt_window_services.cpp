/*
 * Carries calls from a job's thread to the dialog's thread, and starts those job threads. Status,
 * timer and box calls all pass through on_dialog_thread, which runs them directly or queues them
 * and blocks; boxes also go through present to the replaceable presenter_. begin_thread keeps the
 * count in threads_ and, when a start fails, warns and sets the dialog back to idle.
 */
#include "shell/qt_window_services.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <new>
#include <system_error>
#include <thread>

#include "frame/strings.h"
#include "shell/shell_strings.h"

namespace {

void start_std_thread(std::function<void()> routine) {
  // Detached, so nothing joins the thread: its end shows only in thread_finished and threads_.
  std::thread(std::move(routine)).detach();
}

}  // namespace

qt_window_services::qt_window_services(dialog_side& side, QObject* parent)
    : QObject(parent),
      side_(side),
      presenter_(&qt_window_services::show_message_box),
      starter_(&start_std_thread) {}

template <class F>
void qt_window_services::on_dialog_thread(F&& apply) {
  // A blocking queued call to the caller's own thread would deadlock, so apply runs directly here,
  // even after shut_down.
  if (QThread::currentThread() == thread()) {
    apply();
    return;
  }
  // After shut_down a worker's call returns at once and apply is not run.
  if (shut_down_.load()) return;
  QMetaObject::invokeMethod(this, std::forward<F>(apply), Qt::BlockingQueuedConnection);
}

void qt_window_services::send_status(int string_id) {
  on_dialog_thread([this, string_id] { side_.on_set_status(string_id); });
}

bool qt_window_services::present(box_kind kind, const std::string& text) {
  const QString shown = QString::fromStdString(text);
  // Stays false when the call is dropped after shut_down. The references captured below stay valid
  // because on_dialog_thread returns only after the box is answered.
  bool answer = false;
  on_dialog_thread([this, kind, &shown, &answer] {
    answer =
        presenter_(side_.window_widget(), kind, QGuiApplication::applicationDisplayName(), shown);
  });
  return answer;
}

void qt_window_services::message_box(const std::string& text) {
  present(box_kind::note, text);
}

void qt_window_services::warning_box(const std::string& text) {
  present(box_kind::warning, text);
}

bool qt_window_services::question_box(const std::string& text) {
  return present(box_kind::question, text);
}

std::string qt_window_services::load_string(int string_id) {
  std::string text = shell_string_table(string_id);
  return text.empty() ? window_services::load_string(string_id) : text;
}

void qt_window_services::set_timer(int timer_id, int period_ms) {
  on_dialog_thread([this, timer_id, period_ms] { side_.start_timer(timer_id, period_ms); });
}

void qt_window_services::kill_timer(int timer_id) {
  on_dialog_thread([this, timer_id] { side_.stop_timer(timer_id); });
}

void qt_window_services::begin_thread(std::function<void()> routine) {
  // Counted before the start, so a thread that is already running is never missed; it takes itself
  // off last, after the signal, and a failed start is taken back below.
  threads_.fetch_add(1);
  try {
    starter_([this, routine = std::move(routine)] {
      routine();
      emit thread_finished();
      threads_.fetch_sub(1);
    });
    return;
  } catch (const std::system_error&) {
    // The system had no room for another thread (EAGAIN, ENOMEM).
  } catch (const std::bad_alloc&) {
  }
  threads_.fetch_sub(1);
  // The job never ran, so nothing of it needs undoing: say why, and go back to idle.
  warning_box(load_string(shell_string::no_memory_for_job));
  // Reached only once the presenter has returned from the warning.
  on_dialog_thread([this] {
    side_.on_set_status(string_id::idle);
    side_.stop_timer(ratio_timer_id);
    side_.on_thread_not_started();
  });
}

bool qt_window_services::show_message_box(QWidget* parent, box_kind kind, const QString& caption,
                                          const QString& text) {
  if (kind == box_kind::question) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    // Return pressed on the untouched box answers No.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  }
  QMessageBox box(kind == box_kind::warning ? QMessageBox::Warning : QMessageBox::NoIcon, caption,
                  text, QMessageBox::Ok, parent);
  box.exec();
  return true;
}
