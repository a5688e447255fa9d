/*
 * Carries one coding job from its checks to a job_outcome. run_job() claims the exclusive slot if
 * the job asks for it, binds fresh streams to the thread and hands over to runner::run(), which
 * checks the method, the source and the password before it opens the destination, and then lets
 * the codec work through the file hooks. Exceptions from the codec and the streams are turned into
 * outcomes there, while memory that runs out earlier is caught in run_job(). The worker bodies at
 * the end add ownership of the job and the on_end call.
 */
#include "frame/job.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "codec_io/error.h"
#include "frame/file_hooks.h"
#include "frame/strings.h"

// Not reset when a job ends: it holds the length of the last exclusive job that passed its checks.
std::atomic<std::int64_t> input_length{0};

namespace {

std::atomic<bool> job_active{false};

// The outcome of a job whose memory ran out outside the coding library's own allocations;
// the report has the library's form, so both faces show it as they show a codec's.
job_outcome out_of_memory() {
  // Released first, so that building the report below has memory to draw on.
  release_memory_cushion();
  std::string report =
      lib_error_report("Memory allocation failed", "run_job()", lib_error_code::no_memory);
  echo_lib_error_report(report);
  return job_outcome{job_outcome::kind::coding_failed, lib_error_code::no_memory, report, {}};
}

// Every way out of a job: the status line at "Idle", timer 2 stopped.
job_outcome end_job(window_services& window, job_outcome outcome) {
  // A free function rather than a runner method, because run_job() also needs it when memory runs
  // out and no runner is left.
  window.send_status(string_id::idle);
  window.kill_timer(ratio_timer_id);
  return outcome;
}

const char* direction_noun(job_direction direction) {
  return direction == job_direction::encode ? "encoder" : "decoder";
}

// Releases the one-job flag however the runner is left.
struct job_slot {
  // Stays false for a job that is not exclusive or was turned away, so that its end does not clear
  // the flag of the job that holds it.
  bool held = false;
  ~job_slot() {
    if (held) job_active.store(false);
  }
};

window_services& window_of(const CodingJob& job) noexcept {
  return job.window ? *job.window : main_window();
}

class runner {
 public:
  runner(const CodingJob& job, job_direction direction, job_streams& io)
      : job_(job),
        direction_(direction),
        window_(window_of(job)),
        io_(io),
        source_file(io.source_file),
        dest_file(io.dest_file) {}

  job_outcome run();

 private:
  job_outcome refuse(const std::string& message);
  job_outcome fail(job_outcome::kind kind, int exit_code, const std::string& message,
                   std::string detail = {});
  job_outcome finish(job_outcome outcome);
  bool is_same_file(const struct stat& source_info) const;
  const method_entry* check_method(std::string& refusal) const;
  void dispatch(const method_entry& entry);

  // Held by reference, like the streams: both must outlive the runner, which run_job() ensures by
  // using it within a single expression.
  const CodingJob& job_;
  job_direction direction_;
  window_services& window_;
  job_streams& io_;
  input_stream& source_file;
  output_stream& dest_file;
};

job_outcome runner::run() {
  install_file_hooks();
  // Requests to stop every job reach this one from here on, and so does its own flag.
  const stop_watch watch{job_.stop, stop_requests_now()};
  io_.display = display_targets{job_.read_label, job_.written_label, job_.progress_bar};
  io_.window = &window_;

  std::string refusal;
  const method_entry* entry = check_method(refusal);
  if (!entry) return refuse(refusal);

  source_file.set_tap(job_.source_tap);
  dest_file.set_tap(job_.dest_tap);
  dest_file.set_limit(job_.dest_limit);
  source_file.set_limit(job_.source_limit);
  struct stat source_info {};
  try {
    if (job_.source_fd >= 0) {
      source_file.attach(job_.source_fd, job_.source_path);
    } else if (!source_file.open(job_.source_path)) {
      // errno is copied at once, since building the message may overwrite it.
      int number = errno;
      return fail(job_outcome::kind::open_failed, 1, string_table(string_id::unable_to_open),
                  fill_text(string_table(string_id::source_open_failed),
                            {job_.source_path, std::strerror(number)}));
    }
    // Only a source opened by its path must be a regular file; a descriptor from the caller may be
    // a pipe or a terminal.
    if (::fstat(source_file.fd(), &source_info) != 0 ||
        (job_.source_fd < 0 && !S_ISREG(source_info.st_mode))) {
      source_file.close();
      return refuse(fill_text(string_table(string_id::not_regular), {job_.source_path}));
    }
  } catch (const stream_error& error) {
    source_file.close();
    return fail(job_outcome::kind::io_failed, 1,
                fill_text(string_table(error.string_id), {error.path, error.what()}));
  }
  // Checked before the destination is opened, so that a job naming one file twice is refused with
  // its source untouched.
  if (is_same_file(source_info)) {
    source_file.close();
    return refuse(fill_text(string_table(string_id::same_file), {job_.dest_path}));
  }
  // A pipe has no length and cannot be read twice, so a method that needs either in this direction
  // is refused here.
  if (!source_file.has_length() && entry->needs_file(direction_)) {
    source_file.close();
    return refuse(
        fill_text(string_table(string_id::source_needs_file), {job_.source_path, entry->text}));
  }

  const std::int64_t length = source_file.length();
  // The limit applies to encoding alone, and an encode_limit of 0 means there is none.
  if (direction_ == job_direction::encode && entry->encode_limit != 0 &&
      static_cast<std::uint64_t>(length) > entry->encode_limit) {
    source_file.close();
    return refuse(fill_text(string_table(string_id::source_too_long),
                            {job_.source_path, std::to_string(length), entry->text}));
  }
  // A source without a known length never counts as empty, so a pipe still needs the password even
  // if it turns out to hold nothing.
  const bool empty_source = source_file.has_length() && length == 0;
  if (entry->needs_password() && job_.password.c_str()[0] == '\0' && !empty_source) {
    source_file.close();
    return refuse(fill_text(string_table(string_id::password_needed), {entry->text}));
  }

  if (job_.dest_fd >= 0) {
    dest_file.attach(job_.dest_fd, job_.dest_path);
  } else if (!dest_file.open(job_.dest_path)) {
    int number = errno;
    source_file.close();
    return fail(job_outcome::kind::open_failed, 1, string_table(string_id::unable_to_open),
                fill_text(string_table(string_id::dest_open_failed),
                          {job_.dest_path, std::strerror(number)}));
  }

  // The watch was made before the checks, so a stop requested while they ran still ends the job
  // once the streams are in use.
  source_file.set_stop_watch(watch);
  dest_file.set_stop_watch(watch);
  // The job has passed its checks: from here on the ratio display may read its length.
  if (job_.exclusive) input_length.store(length);
  if (job_.length_label) job_.length_label->set(length);
  // Set before start_display(), which copies the range, position and step. With one step per byte
  // read, a 500-byte source takes the bar from 0 to 500.
  job_.progress_bar->set_range(0, length);
  job_.progress_bar->set_position(0);
  job_.progress_bar->set_step(1);
  start_display();

  // Starts as done with exit code 0, and remains so unless one of the handlers below replaces it.
  job_outcome outcome;
  try {
    dispatch(*entry);
    // The counts are taken while the streams still show them.
    publish_display();
    source_file.check_unchanged();
    source_file.close();
    // Closed inside the try, so that a stream error raised by the close becomes io_failed instead
    // of leaving the runner.
    dest_file.close();
  } catch (const coding_error& error) {
    outcome = job_outcome{
        job_outcome::kind::coding_failed, error.code, error.report,
        error.message.empty() ? std::string() : error.message + " (" + error.function + ")"};
  } catch (const stream_error& error) {
    outcome = job_outcome{job_outcome::kind::io_failed,
                          1,
                          fill_text(string_table(error.string_id), {error.path, error.what()}),
                          {}};
  } catch (const job_stopped&) {
    outcome = job_outcome{job_outcome::kind::stopped, 1, string_table(string_id::stopped), {}};
  } catch (const output_limit_passed& passed) {
    outcome = job_outcome{job_outcome::kind::limit_passed,
                          lib_error_code::bad_input,
                          fill_text(string_table(string_id::output_limit_passed),
                                    {job_.source_path, std::to_string(passed.limit)}),
                          {}};
  } catch (const std::bad_alloc&) {
    outcome = out_of_memory();
  }
  // A job that ended early still shows its last counts, taken while the streams show them.
  if (outcome.result != job_outcome::kind::done) publish_display();
  // Reached on success as well, when both streams have already been closed above.
  source_file.close();
  dest_file.abandon();
  source_file.set_tap(nullptr);
  dest_file.set_tap(nullptr);
  dest_file.set_limit(-1);
  source_file.set_limit(-1);
  // The labels keep showing the job's last counts.
  publish_display();
  // A stopped job gets no box, although its outcome still carries a message.
  if (outcome.result != job_outcome::kind::done && outcome.result != job_outcome::kind::stopped &&
      job_.report_in_boxes)
    window_.warning_box(outcome.message);
  return finish(std::move(outcome));
}

bool runner::is_same_file(const struct stat& source_info) const {
  // A destination that does not exist yet fails the stat and counts as a different file. Device
  // and inode are compared rather than paths, so a hard link or another spelling of the path is
  // still recognised. Devices are exempt: a terminal may be both source and destination.
  struct stat dest_info {};
  const bool found = job_.dest_fd >= 0 ? ::fstat(job_.dest_fd, &dest_info) == 0
                                       : ::stat(job_.dest_path.c_str(), &dest_info) == 0;
  return found && S_ISREG(dest_info.st_mode) && dest_info.st_dev == source_info.st_dev &&
         dest_info.st_ino == source_info.st_ino;
}

// Returns null with the reason in refusal, or the entry with refusal untouched. It opens no file,
// so a refusal from here leaves nothing to close.
const method_entry* runner::check_method(std::string& refusal) const {
  const method_entry* entry = find_method(job_.method);
  if (!entry) {
    refusal = string_table(string_id::no_method);
    return nullptr;
  }
  if (entry->is_heading()) {
    refusal = fill_text(string_table(string_id::heading_selected), {entry->text});
    return nullptr;
  }
  if (!entry->can(direction_)) {
    if (direction_ == job_direction::decode &&
        entry->no_decoder_reason == missing_decoder::irreversible)
      refusal = string_table(string_id::nibble_irreversible);
    else
      refusal =
          fill_text(string_table(string_id::no_routine), {entry->text, direction_noun(direction_)});
    return nullptr;
  }
  return entry;
}

void runner::dispatch(const method_entry& entry) {
  // The routine sees the password up to its first NUL character, which is why run() tests the
  // first character of c_str() for a missing password.
  entry.run(direction_, job_.password.c_str());
}

job_outcome runner::refuse(const std::string& message) {
  if (job_.report_in_boxes) window_.warning_box(message);
  return finish(job_outcome{job_outcome::kind::refused, 1, message, {}});
}

job_outcome runner::fail(job_outcome::kind kind, int exit_code, const std::string& message,
                         std::string detail) {
  // The box names the file and the reason after the fixed text, as the command line does.
  if (job_.report_in_boxes) window_.warning_box(detail.empty() ? message : message + " " + detail);
  return finish(job_outcome{kind, exit_code, message, std::move(detail)});
}

job_outcome runner::finish(job_outcome outcome) {
  return end_job(window_, std::move(outcome));
}

}  // namespace

job_outcome run_job(const CodingJob& job, job_direction direction) {
  job_slot slot;
  if (job.exclusive) {
    // The exchange tests and sets the flag in one step, so of two jobs starting at the same moment
    // only one finds it false. The refused one returns without end_job(), leaving the running
    // job's status line and timer alone.
    if (job_active.exchange(true)) {
      std::string message = string_table(string_id::job_running);
      window_of(job).warning_box(message);
      return job_outcome{job_outcome::kind::refused, 1, message, {}};
    }
    slot.held = true;
  }
  take_memory_cushion();
  try {
    // Declared before the streams, so it is destroyed after them; the runner overwrites the hook
    // slots in between.
    const hooks_kept saved;
    job_state<job_streams> io;
    return runner(job, direction, *io).run();
  } catch (const std::bad_alloc&) {
    // Memory ran out before the codec began (a stream buffer, a message): the job never ran;
    // its streams closed as they went.
    return end_job(window_of(job), out_of_memory());
  }
}

namespace {

int run_and_free(std::unique_ptr<CodingJob> job, job_direction direction) {
  const job_outcome outcome = run_job(*job, direction);
  // Called while the job is still alive; it is freed when this function returns, so the callback
  // must not keep pointers into it.
  if (job->on_end) job->on_end(outcome);
  return 0;
}

}  // namespace

int encode_job(std::unique_ptr<CodingJob> job) {
  return run_and_free(std::move(job), job_direction::encode);
}

int decode_job(std::unique_ptr<CodingJob> job) {
  return run_and_free(std::move(job), job_direction::decode);
}

bool job_running() noexcept {
  return job_active.load();
}

void request_job_stop() noexcept {
  // The stop signal handler calls this, so nothing that locks or allocates may be added here.
  request_stream_stop();
}
