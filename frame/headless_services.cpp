/*
 * Keeps the status text, boxes and timer state behind one mutex, so that a worker can write them
 * while other threads take copies. A new worker waits for the previous one, whereas quiet_services
 * detaches its threads.
 */
#include "frame/headless_services.h"

headless_services::~headless_services() {
  join();
}

void headless_services::send_status(int string_id) {
  std::string text = load_string(string_id);
  std::lock_guard lock(mutex_);
  status_ = std::move(text);
}

void headless_services::message_box(const std::string& text) {
  std::lock_guard lock(mutex_);
  boxes_.push_back(text);
}

void headless_services::set_timer(int timer_id, int) {
  std::lock_guard lock(mutex_);
  if (timer_id == ratio_timer_id) timer_ = true;
}

void headless_services::kill_timer(int timer_id) {
  std::lock_guard lock(mutex_);
  if (timer_id == ratio_timer_id) timer_ = false;
}

void headless_services::begin_thread(std::function<void()> routine) {
  // Assigning to a std::thread that is still joinable terminates the program, so the earlier
  // routine must have ended first.
  join();
  worker_ = std::thread(std::move(routine));
}

void headless_services::join() {
  if (worker_.joinable()) worker_.join();
}

std::string headless_services::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::vector<std::string> headless_services::message_boxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

bool headless_services::timer_running() const {
  std::lock_guard lock(mutex_);
  return timer_;
}

void headless_services::clear_records() {
  std::lock_guard lock(mutex_);
  boxes_.clear();
}

void quiet_services::begin_thread(std::function<void()> routine) {
  // Nothing can join this thread later, so whatever the routine uses must live until it ends.
  std::thread(std::move(routine)).detach();
}
