// The job runner: one Encode or Decode press, from the paths (or descriptors) it names to its
// outcome. It opens the files and hands the job to the engine (frame/engine.h), which runs it
// on the calling thread. A job is a value: its streams, counters and display, and every
// codec's working state, belong to the job and to the thread it runs on, so jobs on several
// threads run side by side, each exactly as it would alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "codecs/methods.h"
#include "frame/engine.h"
#include "frame/window_services.h"

struct CodingJob {
  std::string source_path;
  std::string dest_path;
  counter_label* read_label = nullptr;
  counter_label* written_label = nullptr;
  MethodIndex method = -1;
  std::string password;
  progress_model* progress_bar = nullptr;

  // Descriptors the caller has already opened, used instead of opening the paths. The caller
  // keeps them: the runner neither truncates nor closes them. The source is read from its
  // current offset, which counts as its first byte (reset_input goes back there); the
  // destination is written from its current offset. A source that is not a regular file (a
  // pipe, a terminal) is read to its end, for the methods that need neither its length nor a
  // second pass.
  int source_fd = -1;
  int dest_fd = -1;
  // The names of the two files in messages; empty: their paths.
  std::string source_name;
  std::string dest_name;
  // Called on the worker with every source byte once, in order, as the job first takes it
  // from the file, and with every byte as it goes out to the destination.
  std::function<void(std::span<const std::uint8_t>)> source_tap;
  std::function<void(std::span<const std::uint8_t>)> dest_tap;
  // The most bytes the destination may receive (negative: no limit): a job that would write
  // more ends with kind::limit_passed, so a damaged stream cannot write on for ever.
  std::int64_t dest_limit = -1;
  // A source of known length read only this far (negative: to its end).
  std::int64_t source_limit = -1;
  // Whether the runner shows its refusals and failures in the window's boxes itself; off for
  // a face that reports the outcome in its own words.
  bool report_in_boxes = false;
  // Called on the worker with the job's outcome as encode_job or decode_job ends it.
  std::function<void(const job_outcome&)> on_end;
  // The window's rule: of the jobs that are exclusive, one runs at a time in a window (a second
  // is refused with "job_running"). Jobs that run side by side (a batch, a comparison, the
  // library's) are not exclusive.
  bool exclusive = true;
  // Takes the source length measured as the job begins (the dialog's ratio display reads it).
  counter_label* length_label = nullptr;
  // The window whose status line, timer and boxes the job uses; null: none.
  window_services* window = nullptr;
  // Set from any thread, it ends this job at its next buffer refill or flush (kind::stopped).
  const std::atomic<bool>* stop = nullptr;
  // Told the counts at every buffer; it may stop the job.
  progress_listener* progress = nullptr;
  // Threads the encoders that share their work may use (0: the calling thread's setting).
  int threads = 0;
};

// Runs one job through the method table's routine for the direction, on the calling thread,
// and returns its outcome. Every way out leaves the job's status line at "Idle" and its timer 2
// stopped; at most one exclusive job runs at a time in a window.
job_outcome run_job(const CodingJob& job, job_direction direction);

// Worker-thread bodies: the runner owns the job from here and frees it, after handing the
// outcome to the job's on_end. Result 0.
int encode_job(std::unique_ptr<CodingJob> job);
int decode_job(std::unique_ptr<CodingJob> job);
