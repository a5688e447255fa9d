// The platform layer: what the job frame and the shell need from a windowing system.
// A backend (Qt for the dialog, headless for the command line and the tests) implements
// window_services; the frame reaches the main window only through it.
//
// Label texts and the progress position are not calls but small thread-safe models: the
// worker stores the latest value without a round trip to the window's thread, and whoever
// shows or reads the label formats the value it finds, so every reader sees a whole, current
// count. Status texts and message boxes are rare and stay synchronous.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// A label that shows a byte count ("%d" of the latest value).
class counter_label {
 public:
  void set(std::int64_t value) noexcept { value_.store(value, std::memory_order_relaxed); }
  std::int64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }
  std::string text() const { return std::to_string(value()); }

 private:
  std::atomic<std::int64_t> value_{0};
};

// A progress bar: a range, a position and a step.
class progress_model {
 public:
  void set_range(std::int64_t lower, std::int64_t upper) noexcept {
    lower_.store(lower, std::memory_order_relaxed);
    upper_.store(upper, std::memory_order_relaxed);
  }
  void set_position(std::int64_t position) noexcept {
    position_.store(position, std::memory_order_relaxed);
  }
  void set_step(std::int64_t step) noexcept { step_.store(step, std::memory_order_relaxed); }
  std::int64_t lower() const noexcept { return lower_.load(std::memory_order_relaxed); }
  std::int64_t upper() const noexcept { return upper_.load(std::memory_order_relaxed); }
  std::int64_t position() const noexcept { return position_.load(std::memory_order_relaxed); }
  std::int64_t step() const noexcept { return step_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> lower_{0};
  std::atomic<std::int64_t> upper_{100};
  std::atomic<std::int64_t> position_{0};
  std::atomic<std::int64_t> step_{10};
};

// The main dialog's private status message: its parameter is a string-table ID.
inline constexpr int WM_SETSTATUS = 1124;
// The dialog's once-a-second ratio timer.
inline constexpr int ratio_timer_id = 2;
inline constexpr int ratio_timer_period_ms = 1000;

class window_services {
 public:
  virtual ~window_services() = default;

  // WM_SETSTATUS: shows the string with this ID in the status line (empty when the table has
  // none). Synchronous from any thread: returns once the status line shows it.
  virtual void send_status(int string_id) = 0;

  // A modal box with an OK button, captioned with the application's name. Callable from the
  // worker thread; returns when the user has dismissed it.
  virtual void message_box(const std::string& text) = 0;
  void message_box(int string_id) { message_box(load_string(string_id)); }
  // The same box for a failure or a refusal; a backend may mark it with a warning icon.
  virtual void warning_box(const std::string& text) { message_box(text); }

  // The text stored in the string table under this ID, or an empty text.
  virtual std::string load_string(int string_id);

  // Timer 2 of the main dialog. Setting a running timer restarts it; killing it from the
  // worker stops further ticks, although one already queued may still arrive.
  virtual void set_timer(int timer_id, int period_ms) = 0;
  virtual void kill_timer(int timer_id) = 0;

  // Starts the routine at once on a new thread; the thread ends when the routine returns.
  virtual void begin_thread(std::function<void()> routine) = 0;

  // The window's rule that one exclusive job (the dialog's Encode or Decode) runs at a time:
  // false when one runs already; end_exclusive_job lets the next one start.
  bool begin_exclusive_job() noexcept { return !job_active_.exchange(true); }
  void end_exclusive_job() noexcept { job_active_.store(false); }
  // True while an exclusive job of this window runs.
  bool job_running() const noexcept { return job_active_.load(); }

 private:
  std::atomic<bool> job_active_{false};
};
