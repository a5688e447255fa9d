#include "shell/qt_window_services.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <thread>

qt_window_services::qt_window_services(dialog_side& side, QObject* parent)
    : QObject(parent), side_(side), presenter_(&qt_window_services::show_message_box) {}

template <class F>
void qt_window_services::on_dialog_thread(F&& apply) {
  if (QThread::currentThread() == thread()) {
    apply();
    return;
  }
  if (shut_down_.load()) return;
  QMetaObject::invokeMethod(this, std::forward<F>(apply), Qt::BlockingQueuedConnection);
}

void qt_window_services::send_status(int string_id) {
  on_dialog_thread([this, string_id] { side_.on_set_status(string_id); });
}

void qt_window_services::message_box(const std::string& text) {
  const QString shown = QString::fromStdString(text);
  on_dialog_thread([this, &shown] {
    presenter_(side_.window_widget(), QGuiApplication::applicationDisplayName(), shown);
  });
}

void qt_window_services::set_timer(int timer_id, int period_ms) {
  on_dialog_thread([this, timer_id, period_ms] { side_.start_timer(timer_id, period_ms); });
}

void qt_window_services::kill_timer(int timer_id) {
  on_dialog_thread([this, timer_id] { side_.stop_timer(timer_id); });
}

void qt_window_services::begin_thread(std::function<void()> routine) {
  threads_.fetch_add(1);
  std::thread([this, routine = std::move(routine)] {
    routine();
    emit thread_finished();
    threads_.fetch_sub(1);
  }).detach();
}

void qt_window_services::show_message_box(QWidget* parent, const QString& caption,
                                          const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
  box.exec();
}
