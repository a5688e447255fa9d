// A codec's working state for one job: created when the codec's entry point begins and freed
// when it ends (also when it leaves through lib_error), so that jobs on different threads never
// share it and a job leaves nothing behind.
//
//   void lzw_encode() {
//     job_state<lzw_state> state;      // a fresh lzw_state, bound to this thread
//     ...                              // the codec's functions reach it through
//   }                                  // job_state<lzw_state>::current()
//
// The binding nests: a job started while another runs on the same thread (from a callback)
// gets a state of its own, and the outer job's state is bound again when the inner one ends.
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
