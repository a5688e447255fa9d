// The engine: every job, whichever face starts it, runs here, from a source to a sink. It is
// the one place that fills a thread's hook slots and lends the codecs a window onto the job's
// buffers; a face describes the job, the engine runs it and returns its outcome.
//
//   source   a descriptor (a file, a pipe), memory, a caller's callbacks, a spool
//   sink     a descriptor, a growing block of memory, a caller's callbacks
//   controls where the counts and progress go, the window that is told the job's phases,
//            a stop flag, a progress listener that may stop the job, taps, limits, threads
//
// A job started from inside another job's callback (a progress listener, a tap, a device) on
// the same thread runs as a job of its own: the outer job's hooks, window, streams and
// working state are put back as they were when it ends, so the outer job's bytes never change.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "codecs/methods.h"
#include "frame/job_checks.h"
#include "frame/streams.h"
#include "frame/window_services.h"

struct job_outcome {
  enum class kind {
    done,           // the codec ran to its end and both streams closed cleanly
    refused,        // the job was refused before the destination was touched
    open_failed,    // a file could not be opened
    io_failed,      // reading the source or writing the destination failed
    coding_failed,  // the codec reported malformed input or a lack of memory (lib_error)
    stopped,        // a stop ended the job early; the destination is incomplete
    limit_passed    // the job would have written more than its destination limit (exit code 3)
  };
  kind result = kind::done;
  int exit_code = 0;    // 0, 1 for refusals and file errors, lib_error's code otherwise
  std::string message;  // what the user was told (the lib_error report for coding failures)
  std::string detail;   // for open failures: which file, and why; for coding failures, the
                        // library's message and its routine: "Bad input file (input_bit())"
  job_check check = job_check::ok;   // for a refusal by the checks before the job: which
  bool stopped_by_listener = false;  // the progress listener asked the job to stop
  // What the codec did through the hooks, over every pass: read_byte calls (those past the
  // end included, and those of them), reset_input calls, and write_byte calls.
  std::int64_t reads = 0;
  std::int64_t reads_past_end = 0;
  int resets = 0;
  std::int64_t writes = 0;
};

// Told how a job moves, at its start, at every buffer it takes or gives, and at its end:
// the bytes taken from the source (since the last start over) and given to the sink.
class progress_listener {
 public:
  virtual ~progress_listener() = default;
  // True stops the job (kind::stopped, stopped_by_listener); final is set at the start and
  // the end.
  virtual bool on_progress(std::int64_t read, std::int64_t written, bool final) = 0;
};

// Where the job shows itself and what may end it early.
struct job_controls {
  // The Read and Written labels and the progress bar; unset ones are counted nowhere.
  counter_label* read_label = nullptr;
  counter_label* written_label = nullptr;
  progress_model* progress_bar = nullptr;
  // Takes the source length once the checks have passed.
  counter_label* length_label = nullptr;
  // The window whose status line goes back to "Idle" and whose timer 2 stops at every way out,
  // and which shows the "Reset" box of a second pass; null: none.
  window_services* window = nullptr;
  // The window's rule: of the jobs that are exclusive, one runs at a time in a window (a
  // second is refused with job_running).
  bool exclusive = false;
  // Whether refusals and failures are shown in the window's boxes as well (a face that words
  // the outcome itself leaves this off).
  bool report_in_boxes = false;
  // Set from any thread, it ends this job at its next buffer (kind::stopped).
  const std::atomic<bool>* stop = nullptr;
  progress_listener* progress = nullptr;
  // Every source byte once, in order, as the job first takes it; every byte as it goes out.
  byte_tap source_tap;
  byte_tap dest_tap;
  // A source of known length read only this far (negative: to its end).
  std::int64_t source_limit = -1;
  // The most bytes the sink may take (negative: no limit): a job that would write more ends
  // with kind::limit_passed, and nothing past the limit is written.
  std::int64_t dest_limit = -1;
  // Threads the encoders that share their work may use (0: the calling thread's setting).
  int threads = 0;
  // A method that needs its source's length first or reads it twice, given a source that
  // cannot tell its length or start over, takes it through a spool (frame/spool.h) instead of
  // refusing it.
  bool spool = false;
};

struct engine_job {
  MethodIndex method = -1;
  job_direction direction = job_direction::encode;
  const char* password = "";
  // Instead of a method, a codec routine of the caller's (tests, fuzz targets, benchmarks):
  // it runs on the job's hooks with no checks.
  std::function<void()> routine;
  // The source, named in messages by its device's name; or, for a caller that opens its
  // source only once the method has passed its checks, a function that opens it (null: it
  // failed or refused, and has filled the outcome). Both are kept by the caller.
  source_device* source = nullptr;
  std::function<source_device*(job_outcome&)> open_source;
  // The sink; or, for a caller whose destination must not be touched by a refused job, a
  // function that opens it once every check has passed (null: it failed, and has filled the
  // outcome). Both are kept by the caller.
  sink_device* sink = nullptr;
  std::function<sink_device*(job_outcome&)> open_sink;
  job_controls controls;
};

// Runs one job on the calling thread and returns its outcome; nothing is thrown but what a
// caller's own device or listener throws (after the job has been cleaned up).
job_outcome run_engine(const engine_job& job);

// The outcome of a read or write error of a job's stream, in the string table's words.
job_outcome io_failure(const stream_error& error);

// Asks every running job to stop at its next buffer; each then ends with kind::stopped (exit
// code 1). Nothing is removed: the face decides what happens to the destination. One atomic
// operation, so a signal handler may call it. A job that starts after the request does not
// see it. (One job alone is stopped through its controls' stop flag.)
void request_job_stop() noexcept;
