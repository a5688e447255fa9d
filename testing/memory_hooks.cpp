#include "testing/memory_hooks.h"

#include "frame/engine.h"

namespace {

// One engine job of the routine from the input to a block of memory, with windows of the
// given size on both sides.
memory_run run_through_engine(const std::function<void()>& routine,
                              std::span<const std::uint8_t> input, std::size_t window,
                              std::size_t output_limit) {
  memory_source source(input, window);
  memory_sink sink(window, output_limit);
  engine_job job;
  job.routine = routine;
  job.source = &source;
  job.sink = &sink;
  job.controls.dest_limit = static_cast<std::int64_t>(output_limit);
  const job_outcome outcome = run_engine(job);

  memory_run run;
  // What was written before a failure is kept, as a file keeps it.
  run.output.assign(sink.data(), sink.data() + sink.size());
  run.failed = outcome.result == job_outcome::kind::coding_failed;
  if (run.failed) {
    run.code = outcome.exit_code;
    run.report = outcome.message;
  }
  run.output_limit_hit = outcome.result == job_outcome::kind::limit_passed;
  run.reads = outcome.reads;
  run.reads_past_end = outcome.reads_past_end;
  run.resets = outcome.resets;
  return run;
}

}  // namespace

memory_run run_in_memory(const std::function<void()>& routine, std::span<const std::uint8_t> input,
                         std::size_t output_limit) {
  return run_through_engine(routine, input, input_stream::buffer_size, output_limit);
}

memory_run run_in_memory_windowed(const std::function<void()>& routine,
                                  std::span<const std::uint8_t> input, std::size_t window,
                                  std::size_t output_limit) {
  return run_through_engine(routine, input, window == 0 ? 1 : window, output_limit);
}
