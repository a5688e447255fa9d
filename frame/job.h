// The job runner: one Encode or Decode press, run on a worker thread from start to end.
// A job is a value: its streams, counters and display, and every codec's working state, belong
// to the job and to the thread it runs on, so jobs on several threads run side by side, each
// exactly as it would alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "codecs/methods.h"
#include "frame/window_services.h"

struct job_outcome;

struct CodingJob {
  std::string source_path;
  std::string dest_path;
  counter_label* read_label = nullptr;
  counter_label* written_label = nullptr;
  MethodIndex method = -1;
  std::string password;
  progress_model* progress_bar = nullptr;

  // Descriptors the caller has already opened, used instead of opening the paths (which then
  // only name the files in messages). The caller keeps them: the runner neither truncates nor
  // closes them. The source is read from its current offset, which counts as its first byte
  // (reset_input goes back there); the destination is written from its current offset.
  // A source that is not a regular file (a pipe, a terminal) is read to its end, for the
  // methods that need neither its length nor a second pass.
  int source_fd = -1;
  int dest_fd = -1;
  // Called on the worker with every source byte once, in order, as the job first takes it
  // from the file, and with every byte as it goes out to the destination.
  std::function<void(std::span<const std::uint8_t>)> source_tap;
  std::function<void(std::span<const std::uint8_t>)> dest_tap;
  // The most bytes the destination may receive (negative: no limit): a job that would write
  // more ends with kind::limit_passed, so a damaged stream cannot write on for ever.
  std::int64_t dest_limit = -1;
  // A source of known length read only this far (negative: to its end).
  std::int64_t source_limit = -1;
  // Whether the runner shows its refusals and failures in a box itself; a face that reports
  // the outcome in its own words turns this off.
  bool report_in_boxes = true;
  // Called on the worker with the job's outcome as encode_job or decode_job ends it.
  std::function<void(const job_outcome&)> on_end;
  // The dialog's rule: of the jobs that are exclusive, one runs at a time (a second is refused
  // with "job_running"), and the exclusive job's source length is shown in input_length. Jobs
  // that run side by side (a batch, a comparison, the library's) are not exclusive.
  bool exclusive = true;
  // Takes the source length measured as the job begins.
  counter_label* length_label = nullptr;
  // The window whose status line, timer and boxes the job uses; null: main_window().
  window_services* window = nullptr;
  // Set from any thread, it ends this job at its next buffer refill or flush (kind::stopped).
  const std::atomic<bool>* stop = nullptr;
};

// The source length measured at the start of the current exclusive job; the dialog's ratio
// display reads it.
extern std::atomic<std::int64_t> input_length;

struct job_outcome {
  enum class kind {
    done,           // the codec ran to its end and both files closed cleanly
    refused,        // the job was refused before the destination was touched
    open_failed,    // a file could not be opened
    io_failed,      // reading the source or writing the destination failed
    coding_failed,  // the codec reported malformed input or a lack of memory (lib_error)
    stopped,        // request_job_stop() ended the job early; the destination is incomplete
    limit_passed    // the decoder would have written more than dest_limit (exit code 3)
  };
  kind result = kind::done;
  int exit_code = 0;    // 0, 1 for refusals and file errors, lib_error's code otherwise
  std::string message;  // what the user was told (the lib_error report for coding failures)
  std::string detail;   // for open failures: which file, and why; for coding failures, the
                        // library's message and its routine: "Bad input file (input_bit())"
};

// Runs one job through the method table's routine for the direction, on the calling thread.
// Every way out leaves the job's status line at "Idle" and its timer 2 stopped; at most one
// exclusive job runs at a time.
job_outcome run_job(const CodingJob& job, job_direction direction);

// Worker-thread bodies: the runner owns the job from here and frees it, after handing the
// outcome to the job's on_end. Result 0.
int encode_job(std::unique_ptr<CodingJob> job);
int decode_job(std::unique_ptr<CodingJob> job);

// True while an exclusive job runs.
bool job_running() noexcept;

// Asks every running job to stop at its next buffer refill or flush; each then ends with
// kind::stopped (exit code 1). Nothing is removed: the face decides what happens to the
// destination. One atomic operation, so a signal handler may call it. A job that starts after
// the request does not see it. (One job alone is stopped through its CodingJob::stop flag.)
void request_job_stop() noexcept;
