// The window services without a window: for the command line and the tests. It records
// what a dialog would have shown (status texts, message boxes, timer state) and answers
// every message box at once.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/window_services.h"

class headless_services : public window_services {
 public:
  ~headless_services() override;

  void send_status(int string_id) override;
  void message_box(const std::string& text) override;
  using window_services::message_box;
  void set_timer(int timer_id, int period_ms) override;
  void kill_timer(int timer_id) override;
  void begin_thread(std::function<void()> routine) override;

  // Waits until the thread started by begin_thread has ended.
  void join();

  // What the status line shows now, every message box, and whether timer 2 runs.
  std::string status() const;
  std::vector<std::string> message_boxes() const;
  bool timer_running() const;
  void clear_records();

  // The dialog's display targets, as the job's labels and bar.
  counter_label read_label;
  counter_label written_label;
  progress_model progress_bar;
  // The source length of the window's job, as the ratio display reads it.
  counter_label input_length;

 private:
  mutable std::mutex mutex_;
  std::string status_ = "Idle";
  std::vector<std::string> boxes_;
  bool timer_ = false;
  std::thread worker_;
};

// Window services that show nothing: status texts, boxes and timers go nowhere. For jobs that
// run beside others (a comparison's, the library's), whose counts go to labels of their own
// and which must not touch a face's main window.
class quiet_services : public window_services {
 public:
  void send_status(int) override {}
  void message_box(const std::string&) override {}
  using window_services::message_box;
  void set_timer(int, int) override {}
  void kill_timer(int) override {}
  void begin_thread(std::function<void()> routine) override;
};
