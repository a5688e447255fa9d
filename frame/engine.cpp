#include "frame/engine.h"

#include <new>
#include <optional>

#include "codec_io/error.h"
#include "codec_io/hooks.h"
#include "codec_io/job_state.h"
#include "codecs/common/coding_threads.h"
#include "frame/job_hooks.h"
#include "frame/spool.h"
#include "frame/strings.h"

namespace {

// The outcome of a job whose memory ran out outside the coding library's own allocations;
// the report has the library's form, so every face shows it as it shows a codec's.
job_outcome out_of_memory() {
  release_memory_cushion();
  std::string report =
      lib_error_report("Memory allocation failed", "run_job()", lib_error_code::no_memory);
  echo_lib_error_report(report);
  return job_outcome{job_outcome::kind::coding_failed, lib_error_code::no_memory, report, {}};
}

job_outcome stopped_outcome() {
  return job_outcome{job_outcome::kind::stopped, 1, string_table(string_id::stopped), {}};
}

// Every way out of a job: the window's status line at "Idle", its timer 2 stopped.
job_outcome end_job(window_services* window, job_outcome outcome) {
  if (window) {
    window->send_status(string_id::idle);
    window->kill_timer(ratio_timer_id);
  }
  return outcome;
}

// The calling thread's count of coding threads for the length of one job.
class threads_for_job {
 public:
  explicit threads_for_job(int threads) noexcept
      : earlier_(coding::coding_threads()), set_(threads > 0) {
    if (set_) coding::set_coding_threads(threads);
  }
  ~threads_for_job() {
    if (set_) coding::set_coding_threads(earlier_);
  }
  threads_for_job(const threads_for_job&) = delete;
  threads_for_job& operator=(const threads_for_job&) = delete;

 private:
  int earlier_;
  bool set_;
};

// Releases the window's one-job rule however the engine is left.
struct window_job_slot {
  window_services* window = nullptr;
  ~window_job_slot() {
    if (window) window->end_exclusive_job();
  }
};

class engine_run {
 public:
  engine_run(const engine_job& job, job_streams& io)
      : job_(job),
        c_(job.controls),
        io_(io),
        source_file(io.source_file),
        dest_file(io.dest_file) {}

  job_outcome run();

 private:
  job_outcome refuse(job_check check, const std::string& message);
  job_outcome fail(job_outcome failed);
  job_outcome finish(job_outcome outcome);
  void clean_up() noexcept;

  const engine_job& job_;
  const job_controls& c_;
  job_streams& io_;
  input_stream& source_file;
  output_stream& dest_file;
};

job_outcome engine_run::run() {
  install_job_hooks();
  // Requests to stop every job reach this one from here on, and so does its own flag.
  const stop_watch watch{c_.stop, stop_requests_now()};
  io_.display = display_targets{c_.read_label, c_.written_label, c_.progress_bar};
  io_.window = c_.window;
  io_.listener = c_.progress;

  const method_entry* entry = nullptr;
  if (!job_.routine) {
    job_check check = job_check::ok;
    entry = check_method(job_.method, job_.direction, check);
    if (!entry) return refuse(check, check_text(check, job_.method, job_.direction, {}, 0));
  }

  source_device* source = job_.source;
  if (!source && job_.open_source) {
    job_outcome failed;
    source = job_.open_source(failed);
    if (!source) return fail(std::move(failed));
  }

  source_file.set_tap(c_.source_tap);
  dest_file.set_tap(c_.dest_tap);
  dest_file.set_limit(c_.dest_limit);
  source_file.set_limit(c_.source_limit);
  std::optional<spool_source> spooled;
  try {
    source_file.attach(*source);
    if (entry && c_.spool && entry->needs_file(job_.direction) &&
        !(source_file.has_length() && source_file.can_rewind())) {
      source_file.close();
      spooled.emplace(*source, stop_watch{c_.stop, stop_requests_now()});
      source_file.attach(*spooled);
    }
  } catch (const stream_error& error) {
    clean_up();
    return finish(io_failure(error));
  } catch (const job_stopped&) {
    clean_up();
    return finish(stopped_outcome());
  }
  const std::int64_t length = source_file.length();
  if (entry) {
    const source_facts facts{source_file.has_length(), length, source_file.can_rewind()};
    const job_check check = check_source(*entry, job_.direction, facts, job_.password);
    if (check != job_check::ok) {
      std::string message =
          check_text(check, job_.method, job_.direction, source_file.path(), length);
      clean_up();
      return refuse(check, message);
    }
  }

  sink_device* sink = job_.sink;
  if (!sink && job_.open_sink) {
    job_outcome failed;
    sink = job_.open_sink(failed);
    if (!sink) {
      clean_up();
      return fail(std::move(failed));
    }
  }
  dest_file.attach(*sink);

  source_file.set_stop_watch(watch);
  dest_file.set_stop_watch(watch);
  if (c_.length_label) c_.length_label->set(length);
  if (c_.progress_bar) {
    c_.progress_bar->set_range(0, length);
    c_.progress_bar->set_position(0);
    c_.progress_bar->set_step(1);
  }
  start_display();

  job_outcome outcome;
  try {
    const threads_for_job threads(c_.threads);
    tell_progress(true);
    if (entry)
      entry->run(job_.direction, job_.password);
    else
      job_.routine();
    // The counts are taken while the streams still show them.
    publish_display();
    source_file.check_unchanged();
    source_file.close();
    dest_file.close();
    // The last word: the job is done, whatever the listener answers.
    if (io_.listener)
      io_.listener->on_progress(io_.bytes_read - io_.reads_past_end, io_.bytes_written, true);
  } catch (const coding_error& error) {
    outcome = job_outcome{
        job_outcome::kind::coding_failed, error.code, error.report,
        error.message.empty() ? std::string() : error.message + " (" + error.function + ")"};
  } catch (const stream_error& error) {
    outcome = io_failure(error);
  } catch (const job_stopped&) {
    outcome = stopped_outcome();
    outcome.stopped_by_listener = io_.stopped_by_listener;
  } catch (const output_limit_passed& passed) {
    outcome = job_outcome{job_outcome::kind::limit_passed,
                          lib_error_code::bad_input,
                          fill_text(string_table(string_id::output_limit_passed),
                                    {source_file.path(), std::to_string(passed.limit)}),
                          {}};
  } catch (const std::bad_alloc&) {
    outcome = out_of_memory();
  } catch (...) {
    // A caller's device or listener threw its own failure: the job is cleaned up and the
    // failure goes on to the caller.
    clean_up();
    end_job(c_.window, {});
    throw;
  }
  // A job that ended early still shows its last counts, taken while the streams show them.
  if (outcome.result != job_outcome::kind::done) publish_display();
  clean_up();
  outcome.reads = io_.earlier_reads + io_.bytes_read;
  outcome.reads_past_end = io_.earlier_reads_past_end + io_.reads_past_end;
  outcome.resets = io_.resets;
  outcome.writes = io_.bytes_written;
  if (outcome.result != job_outcome::kind::done && outcome.result != job_outcome::kind::stopped &&
      c_.report_in_boxes && c_.window)
    c_.window->warning_box(outcome.message);
  return finish(std::move(outcome));
}

// The streams closed (a destination abandoned: what was written stays), the taps and limits
// gone, the labels showing the job's last counts.
void engine_run::clean_up() noexcept {
  source_file.close();
  dest_file.abandon();
  source_file.set_tap(nullptr);
  dest_file.set_tap(nullptr);
  dest_file.set_limit(-1);
  source_file.set_limit(-1);
  publish_display();
}

job_outcome engine_run::refuse(job_check check, const std::string& message) {
  if (c_.report_in_boxes && c_.window) c_.window->warning_box(message);
  job_outcome outcome{job_outcome::kind::refused, 1, message, {}};
  outcome.check = check;
  return finish(std::move(outcome));
}

// A failure of the caller's opener: the box names the file and the reason after the fixed
// text, as the command line does.
job_outcome engine_run::fail(job_outcome failed) {
  if (c_.report_in_boxes && c_.window)
    c_.window->warning_box(failed.detail.empty() ? failed.message
                                                 : failed.message + " " + failed.detail);
  return finish(std::move(failed));
}

job_outcome engine_run::finish(job_outcome outcome) {
  return end_job(c_.window, std::move(outcome));
}

}  // namespace

job_outcome run_engine(const engine_job& job) {
  window_job_slot slot;
  window_services* window = job.controls.window;
  if (job.controls.exclusive && window) {
    if (!window->begin_exclusive_job()) {
      std::string message = string_table(string_id::job_running);
      window->warning_box(message);
      return job_outcome{job_outcome::kind::refused, 1, message, {}};
    }
    slot.window = window;
  }
  take_memory_cushion();
  try {
    const hooks_kept saved;
    job_state<job_streams> io;
    return engine_run(job, *io).run();
  } catch (const std::bad_alloc&) {
    // Memory ran out before the codec began (a stream buffer, a message): the job never ran;
    // its streams closed as they went.
    return end_job(window, out_of_memory());
  }
}

job_outcome io_failure(const stream_error& error) {
  return job_outcome{job_outcome::kind::io_failed,
                     1,
                     fill_text(string_table(error.string_id), {error.path, error.what()}),
                     {}};
}

void request_job_stop() noexcept {
  request_stream_stop();
}
