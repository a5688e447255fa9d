// "Huffman": a two-pass static Huffman coder over the bytes plus an end-of-data symbol. The
// coded stream carries every code explicitly in its header; docs/formats.md gives it bit by
// bit. The encoder prints a trace line on entry to and exit from each of its steps.
// Decoder: a header whose codes are not a prefix code, a path that leads to no symbol, or a
// stream that ends before its end-of-data code is malformed input (code 3). It reads ahead as
// far as the end of its input and never past it. A failed allocation of the encoder's tree is
// code 2.
#pragma once

#include <cstdio>
#include <memory>

void huffman_encode();
void huffman_decode();

// Where the encoder's trace lines go, for the jobs that start from now on, on any thread that
// has no trace of its own (below): the standard output unless set otherwise; null drops them
// (the counters in the lines still run on). A job writes to the sink it started with until it
// ends, so a sink must stay open until the jobs that may use it have ended. The counters run
// on for the life of the process: a job counts on from where they stood when it started and
// adds its calls to them when it ends.
void set_huffman_trace_output(std::FILE* sink);

namespace huffman_trace {
struct setting;
}

// A trace of the calling thread's own, while this lives (these nest, the innermost counts):
// the Huffman jobs that run on the thread meanwhile write their lines to sink (null drops
// them), counted apart from the process's counters, from 0 on, and on from job to job of the
// scope. Jobs on different threads then neither share a sink nor a count, and each writes
// the lines it writes when it runs alone.
class huffman_thread_trace {
 public:
  explicit huffman_thread_trace(std::FILE* sink);
  ~huffman_thread_trace();
  huffman_thread_trace(const huffman_thread_trace&) = delete;
  huffman_thread_trace& operator=(const huffman_thread_trace&) = delete;

 private:
  std::unique_ptr<huffman_trace::setting> setting_;
};

// Fault injection for tests: the encoder's node allocation number `allocation` (0 for the
// first leaf of a job, 257 for the first merged node) fails, in every job on every thread
// until set back to -1.
void set_huffman_allocation_failure(int allocation);
