// tarnel_code_file: a file job through the file layer (files/file_job.h), with its checks,
// its unnamed output named only once whole, and the sealed container. The library runs the
// engine job itself, so that the caller's progress callback sees the bytes go by and can
// cancel, and its output limit bounds what is written.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "files/file_job.h"
#include "frame/headless_services.h"
#include "frame/job.h"
#include "frame/job_checks.h"
#include "frame/streams.h"
#include "frame/strings.h"
#include "lib/boundary.h"
#include "lib/engine.h"
#include "lib/tarnel.h"

using namespace tarnel_detail;

namespace {

// Every job of the library names this window as its own: the caller's program may have a main
// window of its own, which the library leaves alone.
quiet_services& quiet_window() {
  static quiet_services window;
  return window;
}

// What the library learns while the file layer runs the job.
struct file_run {
  explicit file_run(const job_options& options)
      : progress(options.progress, options.progress_user), output_limit(options.output_limit) {}
  progress_reporter progress;
  std::uint64_t output_limit;
  bool password_missing = false;
  bool limit_ours = false;  // the engine's output limit was the caller's, not a sealed length
  std::uint64_t read = 0, written = 0;
};

// Whether the engine's message says that writing failed (the frame words both sides the same
// way, naming the file: the text before the name tells them apart).
bool is_write_failure(const std::string& message) {
  const std::string format = string_table(string_id::write_failed);
  const std::string lead = format.substr(0, format.find('%'));
  return !lead.empty() && message.compare(0, lead.size(), lead) == 0;
}

job_outcome run_engine(CodingJob& job, job_direction direction, file_run& run) {
  if (run.output_limit != 0) {
    const auto ours = static_cast<std::int64_t>(
        run.output_limit > std::uint64_t(INT64_MAX) ? INT64_MAX : run.output_limit);
    if (job.dest_limit < 0 || ours < job.dest_limit) {
      job.dest_limit = ours;
      run.limit_ours = true;
    }
  }
  std::int64_t total = job.source_limit;
  struct stat info {};
  if (total < 0 && job.source_fd >= 0 && ::fstat(job.source_fd, &info) == 0 &&
      S_ISREG(info.st_mode))
    total = info.st_size - ::lseek(job.source_fd, 0, SEEK_CUR);
  run.progress.set_total(total);
  if (run.progress.report(0, 0, true))
    return job_outcome{job_outcome::kind::stopped, 1, cancelled_detail, {}};

  // The taps see the bytes as they pass; a cancel ends the job as a stop does.
  auto source_tap = std::move(job.source_tap);
  auto dest_tap = std::move(job.dest_tap);
  job.source_tap = [&run, tap = std::move(source_tap)](std::span<const std::uint8_t> data) {
    if (tap) tap(data);
    if (run.progress.cancelled()) return;
    run.read += data.size();
    if (run.progress.report(run.read, run.written, false)) throw job_stopped{};
  };
  job.dest_tap = [&run, tap = std::move(dest_tap)](std::span<const std::uint8_t> data) {
    if (tap) tap(data);
    if (run.progress.cancelled()) return;
    run.written += data.size();
    if (run.progress.report(run.read, run.written, false)) throw job_stopped{};
  };
  counter_label read_label, written_label;
  progress_model bar;
  job.read_label = &read_label;
  job.written_label = &written_label;
  job.progress_bar = &bar;
  job.report_in_boxes = false;
  return run_job(job, direction);
}

std::string joined(const file_job_result& result) {
  std::string text;
  for (const std::string& message : result.messages) {
    if (!text.empty()) text += ' ';
    text += message;
  }
  if (result.outcome.result == job_outcome::kind::coding_failed && !result.outcome.message.empty())
    text += (text.empty() ? "" : "\n") + result.outcome.message;
  return text;
}

// The status for a job that prepare refused.
int refused_status(const file_job_result& result) {
  if (result.needs_consent && !result.output_is_special) return TARNEL_FILE_EXISTS;
  if (result.status == 2) return TARNEL_OUT_OF_MEMORY;
  if (result.status == 3) return TARNEL_MALFORMED_INPUT;
  return TARNEL_FILE_REFUSED;
}

// The status for a job that ran and failed.
int failed_status(const file_job_result& result, const file_run& run) {
  if (run.password_missing) return TARNEL_PASSWORD_NEEDED;
  if (run.progress.cancelled()) return TARNEL_CANCELLED;
  const job_outcome& outcome = result.outcome;
  switch (outcome.result) {
    case job_outcome::kind::coding_failed:
      return outcome.exit_code == 2 ? TARNEL_OUT_OF_MEMORY : TARNEL_MALFORMED_INPUT;
    case job_outcome::kind::limit_passed:
      return run.limit_ours ? TARNEL_OUTPUT_LIMIT : TARNEL_MALFORMED_INPUT;
    case job_outcome::kind::io_failed:
      return is_write_failure(outcome.message) ? TARNEL_WRITE_FAILED : TARNEL_READ_FAILED;
    case job_outcome::kind::refused:
    case job_outcome::kind::open_failed:
      return TARNEL_FILE_REFUSED;
    default:
      break;
  }
  if (result.status == 2) return TARNEL_OUT_OF_MEMORY;
  if (result.status == 3) return TARNEL_MALFORMED_INPUT;
  if (result.fault == file_fault::dest_open) return TARNEL_FILE_REFUSED;
  return TARNEL_WRITE_FAILED;
}

void fill_result(tarnel_file_result* caller, const file_job_result& result, bool done) {
  if (!caller) return;
  tarnel_file_result filled;
  std::memset(&filled, 0, sizeof filled);
  filled.method = result.method;
  filled.sealed = result.sealed;
  filled.bytes_in = result.bytes_in;
  filled.bytes_out = result.bytes_out;
  if (done) {
    filled.output_name = static_cast<char*>(std::malloc(result.output_path.size() + 1));
    if (!filled.output_name) throw std::bad_alloc();
    std::memcpy(filled.output_name, result.output_path.c_str(), result.output_path.size() + 1);
  }
  give_struct(caller, filled);
}

int code_file(int method, int direction, const char* source, const char* output, unsigned flags,
              const tarnel_options* options, tarnel_file_result* result) {
  if (!source || !*source) fail(TARNEL_BAD_ARGUMENT, "no source file is named");
  if (output && !*output) fail(TARNEL_BAD_ARGUMENT, "the output's name is empty");
  if (flags & ~(TARNEL_FILE_SEAL | TARNEL_FILE_OVERWRITE))
    fail(TARNEL_BAD_ARGUMENT, "unknown flags " + std::to_string(flags));
  if (direction != TARNEL_ENCODE && direction != TARNEL_DECODE)
    fail(TARNEL_BAD_ARGUMENT, "the direction is neither TARNEL_ENCODE nor TARNEL_DECODE");
  const bool encoding = direction == TARNEL_ENCODE;
  job_options taken;
  read_options(options, taken);
  // The file layer would send a pipe or a device to standard input, which a library has not.
  struct stat kind {};
  if (::stat(source, &kind) == 0 && !S_ISREG(kind.st_mode) && !S_ISDIR(kind.st_mode))
    fail(TARNEL_FILE_REFUSED, std::string("\"") + source +
                                  "\" is not a regular file (a device, a FIFO or a socket): "
                                  "code its bytes with tarnel_code_stream");
  if (method != -1 || encoding) {
    const method_entry& entry = method_for(method, direction);
    struct stat info {};
    // The length check before the job, so that nothing is named or asked for first (the
    // password, checked after the length, is the file layer's to ask for).
    if (encoding && ::stat(source, &info) == 0 && S_ISREG(info.st_mode) &&
        check_source(entry, job_direction::encode, source_facts{true, info.st_size, true},
                     nullptr) == job_check::source_too_long)
      fail(TARNEL_SOURCE_TOO_LONG, std::string("\"") + source + "\" holds " +
                                       std::to_string(info.st_size) + " bytes, more than " +
                                       entry.text + " can record");
  } else {
    // Decoding with the method the file tells: it must be one that decodes.
    const file_kind kind = identify_file(source);
    if (kind.method >= 0) method_for(kind.method, direction);
  }
  prepare_thread();

  file_job_request request;
  request.direction = encoding ? job_direction::encode : job_direction::decode;
  // A path is a path: "-" names a file, not standard input.
  request.source = std::strcmp(source, "-") == 0 ? "./-" : source;
  request.method = method;
  request.header_method_wins = true;
  request.output = output ? output_target::path : output_target::derived;
  if (output) request.output_path = output;
  request.seal = encoding && (flags & TARNEL_FILE_SEAL);
  request.replace = flags & TARNEL_FILE_OVERWRITE;
  request.special_output = false;
  // A job beside others: the library's callers run many at once.
  request.exclusive = false;
  request.window = &quiet_window();
  request.advice.replace = "give TARNEL_FILE_OVERWRITE to replace it";
  request.advice.name_output = "name the output";
  request.advice.give_method = "give the method";
  request.advice.seal_to_device = "name a regular file";
  request.advice.directory = "name a file";

  file_run run(taken);
  if (!taken.password.empty()) {
    request.password_text = taken.password;
  } else {
    request.password = [&run](const method_entry&, std::string&, std::string& message,
                              int& status) {
      run.password_missing = true;
      message = "the method needs a password and none was given.";
      status = 1;
      return false;
    };
  }
  request.run = [&run](CodingJob& job, job_direction way) { return run_engine(job, way, run); };

  coding_threads_scope threads(taken.threads);
  file_job job(std::move(request));
  if (!job.prepare()) {
    fill_result(result, job.result(), false);
    fail(refused_status(job.result()), joined(job.result()));
  }
  if (job.run() != 0) {
    fill_result(result, job.result(), false);
    std::string detail = joined(job.result());
    if (run.progress.cancelled()) detail = std::string(cancelled_detail) + "; " + detail;
    fail(failed_status(job.result(), run), detail);
  }
  fill_result(result, job.result(), true);
  return TARNEL_OK;
}

}  // namespace

extern "C" int tarnel_code_file(int method, int direction, const char* source, const char* output,
                                unsigned flags, const tarnel_options* options,
                                tarnel_file_result* result) {
  return guarded([&] {
    if (result && result->struct_size < sizeof(tarnel_file_result))
      fail(TARNEL_BAD_ARGUMENT, "the result's struct_size is too small");
    // Filled on every return: an early refusal leaves it as a job that never ran.
    fill_result(result, file_job_result{}, false);
    return code_file(method, direction, source, output, flags, options, result);
  });
}
