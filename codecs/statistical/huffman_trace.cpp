#include "codecs/statistical/huffman_trace.h"

#include <mutex>

#include "codecs/statistical/huffman.h"

namespace huffman_trace {
namespace {

// The names of each point's lines, in the order of point.
struct point_names {
  std::string_view entry, exit;
};
constexpr point_names names[point_count] = {
    {"huffman_encode", "huffman_encode"},
    {"build_tree_encoding()", "build_tree_encoding"},
    {"weight_tree_comp", ""},
    {"create_codes_table", "create_codes_table"},
    {"encode_codes_table", "encode_codes_table"},
    {"suppress_tree", "suppress_tree"},
    {"write_header", "write_header"},
    {"write_bin_val", "write_bin_val"},
    {"fill_encoding", "fill_encoding"},
};

// The process's setting, which the faces choose; jobs on any thread read it and add their
// counts to it, under the lock.
constinit std::mutex process_lock;
setting& process_setting() {
  static setting chosen;
  return chosen;
}

// The calling thread's innermost setting of its own (huffman_thread_trace), or null.
thread_local constinit setting* thread_setting = nullptr;
// The trace of the Huffman job running on the calling thread, or null.
thread_local constinit job_trace* running = nullptr;

setting taken(const setting* own) {
  if (own) return *own;
  const std::lock_guard<std::mutex> hold(process_lock);
  return process_setting();
}

}  // namespace

job_trace::job_trace() : job_trace(thread_setting, taken(thread_setting)) {}

job_trace::job_trace(setting* own, const setting& taken)
    : own_(own), started_(taken.counted), writer_(taken.sink), points_{} {
  for (int p = 0; p < point_count; ++p)
    points_[p].start(names[p].entry, names[p].exit, started_[p]);
}

job_trace::~job_trace() {
  writer_.flush();
  if (own_) {
    for (int p = 0; p < point_count; ++p) own_->counted[p] = points_[p].count();
    return;
  }
  // Jobs that ran meanwhile on other threads have added theirs: this job adds its calls.
  const std::lock_guard<std::mutex> hold(process_lock);
  for (int p = 0; p < point_count; ++p)
    process_setting().counted[p] += points_[p].count() - started_[p];
}

job_trace_use::job_trace_use() {
  if (running) {
    trace_ = running;
    return;
  }
  owned_ = std::make_unique<job_trace>();
  trace_ = running = owned_.get();
}

job_trace_use::~job_trace_use() {
  if (owned_) {
    running = nullptr;
  } else {
    trace_->flush();
  }
}

}  // namespace huffman_trace

void set_huffman_trace_output(std::FILE* sink) {
  const std::lock_guard<std::mutex> hold(huffman_trace::process_lock);
  huffman_trace::process_setting().sink = sink;
}

huffman_thread_trace::huffman_thread_trace(std::FILE* sink)
    : setting_(std::make_unique<huffman_trace::setting>()) {
  setting_->sink = sink;
  setting_->outer = huffman_trace::thread_setting;
  huffman_trace::thread_setting = setting_.get();
}

huffman_thread_trace::~huffman_thread_trace() {
  huffman_trace::thread_setting = setting_->outer;
}
