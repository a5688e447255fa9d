// A face's hold on the step that puts a finished output in place. A face that asks its user
// whether to stop a job (the dialog's Close) holds the gate while the question is open: a job
// whose output is complete waits before naming it, so a Yes can still keep the old file whole.
#pragma once

#include <condition_variable>
#include <mutex>

class naming_gate {
 public:
  // Before a job starts: nothing held, nothing passed.
  void reset();
  // Holds the naming step; false when the job has passed it already (its output is named,
  // or being named, and can no longer be kept back).
  bool hold();
  void release();
  // The job's side: waits while the gate is held, then passes it.
  void pass();
  // Whether the job is waiting at the held gate.
  bool waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  bool passed_ = false;
  bool waiting_ = false;
};
