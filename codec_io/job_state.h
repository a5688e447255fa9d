// An object of one job, bound to the thread the job runs on, for code that cannot be handed
// it: the hook routines take no arguments, so the engine's hooks find their job's streams
// through job_state<job_streams>::current() (frame/job_hooks.h). It is made where the job
// begins and freed when it ends (also when it leaves through lib_error), so that jobs on
// different threads never share it and a job leaves nothing behind.
//
//   job_state<job_streams> io;  // as the engine does: a fresh job_streams, bound to this
//   ...                         // thread while the codec runs; the hooks reach it
//                               // through job_state<job_streams>::current()
//
// The binding nests: a job started while another runs on the same thread (from a callback)
// gets one of its own, and the outer job's is bound again when the inner one ends.
//
// A codec has no need of it: its entry point makes the job's working state (locals, or a
// block it owns) and hands it to the codec's functions by reference (docs/adding-a-codec.md).
#pragma once

#include <memory>

template <class State>
class job_state {
 public:
  job_state() : owned_(std::make_unique<State>()), outer_(bound_) { bound_ = owned_.get(); }
  ~job_state() { bound_ = outer_; }
  job_state(const job_state&) = delete;
  job_state& operator=(const job_state&) = delete;

  State& operator*() const noexcept { return *owned_; }
  State* operator->() const noexcept { return owned_.get(); }

  // The state of the job running on this thread; only valid inside the entry point's scope.
  static State& current() noexcept { return *bound_; }

 private:
  std::unique_ptr<State> owned_;
  State* outer_;
  static inline thread_local State* bound_ = nullptr;
};
