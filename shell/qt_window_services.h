// The window services on Qt: what the job frame needs from the dialog, carried to the
// dialog's thread.
//
// Status texts, timer changes and message boxes are rare: a call from the worker is carried
// to the dialog's thread and the worker waits until it has been applied (a blocking queued
// call); on the dialog's thread the call is direct. The dialog's thread never waits for the
// worker. Label texts and the progress bar are not carried at all: the worker writes the
// thread-safe models of window_services.h and the dialog repaints from them on its own timer.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>

#include "frame/window_services.h"

// What the services do on the dialog's side; the main dialog implements it.
class dialog_side {
 public:
  virtual ~dialog_side() = default;
  virtual int on_set_status(int string_id) = 0;  // shows that string as the status; returns the ID
  virtual void start_timer(int timer_id, int period_ms) = 0;
  virtual void stop_timer(int timer_id) = 0;
  virtual QWidget* window_widget() = 0;  // parent of the message boxes
  // begin_thread could not start the thread; the routine never ran.
  virtual void on_thread_not_started() = 0;
};

// The kinds of box the dialog shows: a plain note (the "Reset" box), a failure or refusal
// (warning icon, OK), and a question (Yes and No).
enum class box_kind { note, warning, question };

class qt_window_services : public QObject, public window_services {
  Q_OBJECT

 public:
  // Shows one box and returns once it has been dismissed, true for Yes (or OK); runs on the
  // dialog's thread.
  using box_presenter = std::function<bool(QWidget* parent, box_kind kind, const QString& caption,
                                           const QString& text)>;
  // Starts a thread on the routine; throws std::system_error when none can be started.
  using thread_starter = std::function<void(std::function<void()> routine)>;

  explicit qt_window_services(dialog_side& side, QObject* parent = nullptr);

  void send_status(int string_id) override;
  void message_box(const std::string& text) override;
  using window_services::message_box;
  void warning_box(const std::string& text) override;
  // Asks a Yes/No question; true for Yes. Dialog's thread only.
  bool question_box(const std::string& text);
  std::string load_string(int string_id) override;
  void set_timer(int timer_id, int period_ms) override;
  void kill_timer(int timer_id) override;
  // A thread that cannot be started (memory ran out) is reported in a warning box, and the
  // dialog goes back to idle as after a job.
  void begin_thread(std::function<void()> routine) override;

  // Replace the real boxes and the thread start, for tests and the benchmark: the presenter
  // answers in the box's place, on the dialog's thread, while the worker waits as it would
  // for the user.
  void set_box_presenter(box_presenter presenter) { presenter_ = std::move(presenter); }
  void set_thread_starter(thread_starter starter) { starter_ = std::move(starter); }
  static bool show_message_box(QWidget* parent, box_kind kind, const QString& caption,
                               const QString& text);

  // Threads started by begin_thread that have not ended yet.
  int threads_running() const noexcept { return threads_.load(); }

  // From now on calls from the worker no longer reach the dialog (the program is ending).
  void shut_down() noexcept { shut_down_.store(true); }

 signals:
  // A thread started by begin_thread has returned from its routine (queued to this thread).
  void thread_finished();

 private:
  template <class F>
  void on_dialog_thread(F&& apply);
  bool present(box_kind kind, const std::string& text);

  dialog_side& side_;
  box_presenter presenter_;
  thread_starter starter_;
  std::atomic<int> threads_{0};
  std::atomic<bool> shut_down_{false};
};
