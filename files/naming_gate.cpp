/*
 * A mutex guards three flags, through which hold and release on one thread block and free pass on
 * another.
 */
#include "files/naming_gate.h"

void naming_gate::reset() {
  std::lock_guard lock(mutex_);
  held_ = passed_ = waiting_ = false;
}

bool naming_gate::hold() {
  std::lock_guard lock(mutex_);
  if (passed_) return false;
  held_ = true;
  return true;
}

void naming_gate::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

void naming_gate::pass() {
  std::unique_lock lock(mutex_);
  waiting_ = held_;
  released_.wait(lock, [this] { return !held_; });
  waiting_ = false;
  // Still under the lock that saw held_ false, so no hold can succeed in between.
  passed_ = true;
}

bool naming_gate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}
