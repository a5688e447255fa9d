// Memory and stream jobs: one engine job (frame/engine.h) from the caller's memory or read
// callback to a block of memory or the caller's write callback, on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/methods.h"
#include "lib/boundary.h"

namespace tarnel_detail {

// Where the bytes come from: memory (data, length) or the stream's callbacks.
struct source_spec {
  const void* data = nullptr;
  std::size_t length = 0;
  const tarnel_stream* stream = nullptr;  // when set, the source is the stream
};

// Where they go: a block the library allocates (handed to the caller), or the stream's write.
struct sink_spec {
  const tarnel_stream* stream = nullptr;  // when null, memory
};

struct memory_output {
  void* data = nullptr;  // malloc'd, the caller's once the run succeeded
  std::size_t length = 0;
};

// Checks the method for the direction (throwing failure for one that cannot run) and returns
// its entry.
const method_entry& method_for(int method, int direction);

// Runs one job; a failure throws (failure, coding_error, bad_alloc). On return the memory
// output, if any, belongs to the caller.
void run_coding_job(const method_entry& entry, job_direction direction, const source_spec& source,
                    const sink_spec& sink, const job_options& options, memory_output* output);

}  // namespace tarnel_detail
