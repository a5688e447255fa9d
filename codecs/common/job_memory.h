// The working state of one coding job (a match tree, a model, a dictionary) lives on the heap
// for as long as the job's entry point runs: jobs on different threads never share one, and a
// job starts from a fresh state whatever ran before it.
#pragma once

#include <memory>
#include <new>

#include "codec_io/error.h"

namespace dictionary {

// A value-initialised State owned by the caller; a failed allocation is reported through
// lib_error in the name of function.
template <class State>
std::unique_ptr<State> new_job_state(const char* function) {
  try {
    return std::make_unique<State>();
  } catch (const std::bad_alloc&) {
    lib_error("Memory allocation for the coder's working state failed", function,
              lib_error_code::no_memory);
  }
}

}  // namespace dictionary
