#include "cli/code_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>

#include "cli/compare.h"
#include "cli/question.h"
#include "cli/terminal.h"
#include "cli/trace.h"
#include "codecs/statistical/huffman.h"
#include "files/file_job.h"
#include "files/printable.h"
#include "files/signals.h"
#include "frame/headless_services.h"

namespace {

constexpr const char* program = "zorvak-cli";
// How long a stopped job may take to notice the stop before the process ends without it.
constexpr auto stop_grace = std::chrono::seconds(2);

// The command line shows no boxes: every outcome is reported by the CLI itself.
class cli_services : public headless_services {
 public:
  void message_box(const std::string&) override {}
  void warning_box(const std::string&) override {}
  using window_services::message_box;
};

cli_services& services() {
  static cli_services window;
  return window;
}

bool output_closed = false;

}  // namespace

void set_standard_output_closed() noexcept {
  output_closed = true;
}
bool standard_output_closed() noexcept {
  return output_closed;
}

int report(int status, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  return status;
}

engine_result run_engine(const CodingJob& job, job_direction direction, const std::string& name,
                         bool progress) {
  cli_services& window = services();
  CodingJob running = job;
  running.read_label = &window.read_label;
  running.written_label = &window.written_label;
  running.progress_bar = &window.progress_bar;
  // The progress line's percentage is of this job's own source length.
  counter_label length;
  if (!running.length_label) running.length_label = &length;

  auto done = std::make_shared<std::promise<job_outcome>>();
  std::future<job_outcome> ended = done->get_future();
  const auto start = std::chrono::steady_clock::now();
  // The job runs on a worker, so that this thread can show its progress and watch for a
  // stop signal.
  window.begin_thread([&running, direction, done] {
    // Each file's trace lines count from 0, as those of the file coded alone.
    huffman_thread_trace own_trace(trace_sink());
    try {
      done->set_value(run_job(running, direction));
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  const bool show = progress && ::isatty(STDERR_FILENO);
  bool shown = false;
  auto stop_seen = std::chrono::steady_clock::time_point{};
  while (ended.wait_for(std::chrono::milliseconds(show ? 200 : 50)) != std::future_status::ready) {
    const auto now = std::chrono::steady_clock::now();
    if (stop_signal() != 0) {
      if (stop_seen == decltype(stop_seen){}) stop_seen = now;
      // A job blocked in a read of a silent pipe never reaches its next refill: the
      // temporary file is already gone, so the process may end without it.
      if (now - stop_seen > stop_grace) _exit(128 + stop_signal());
    }
    if (show) {
      const double seconds = std::chrono::duration<double>(now - start).count();
      const std::string line =
          progress_line(name, window.read_label.value(), running.length_label->value(), seconds);
      show_progress(line);
      shown = true;
    }
  }
  window.join();
  if (shown) clear_progress();
  engine_result result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.outcome = ended.get();
  return result;
}

namespace {

// A job of a batch, on the batch's thread that runs it.
job_outcome run_in_batch(CodingJob job, job_direction direction, const batch_place& place) {
  counter_label written;
  progress_model progress;
  job.read_label = place.read;
  job.written_label = &written;
  job.progress_bar = &progress;
  return run_job(job, direction);
}

std::string direction_verb(cli_command command) {
  return command == cli_command::encode   ? "encode"
         : command == cli_command::decode ? "decode"
                                          : "test";
}

std::string size_text(std::uint64_t bytes) {
  char text[48];
  if (bytes < 10 * 1024)
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 10ull * 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// The command line's words in the file layer's messages.
file_job_advice cli_advice() {
  file_job_advice advice;
  advice.replace = "give -f to replace it";
  advice.name_output = "give -o DEST or -c";
  advice.give_method = "give -m METHOD, and -o DEST or -c";
  advice.keep_partial = "--keep-partial keeps what was decoded";
  advice.seal_to_device = "give -c and redirect standard output";
  advice.directory = "give the files in it, or -r";
  return advice;
}

file_job_request request_of(const cli_options& o, const std::string& file) {
  file_job_request request;
  const bool encoding = o.what == cli_command::encode;
  request.direction = encoding ? job_direction::encode : job_direction::decode;
  request.source = file;
  request.method = o.method;
  if (o.what == cli_command::test)
    request.output = output_target::nowhere;
  else if (o.to_stdout)
    request.output = output_target::standard_output;
  else if (!o.output.empty()) {
    request.output = output_target::path;
    request.output_path = o.output;
  }
  request.seal = encoding && o.seal;
  request.replace = o.force;
  request.keep_partial = o.keep_partial;
  request.keep_attributes = true;
  request.advice = cli_advice();
  return request;
}

// Removes the source once its output holds it, if it is still the file that was coded.
int remove_source(const std::string& file, const file_job_result& result) {
  signals_held held;
  if (stop_signal() != 0) return 0;
  struct stat now {};
  if (::lstat(file.c_str(), &now) != 0)
    return report(1, "cannot remove " + quoted(file) + ": " + std::strerror(errno) + ".");
  if (static_cast<std::uint64_t>(now.st_dev) != result.source_device ||
      static_cast<std::uint64_t>(now.st_ino) != result.source_inode)
    return report(1, quoted(file) +
                         " was not removed: another file has taken its name since it was "
                         "coded.");
  if (::unlink(file.c_str()) != 0)
    return report(1, "cannot remove " + quoted(file) + ": " + std::strerror(errno) + ".");
  return 0;
}

void print_verbose(const cli_options& o, const std::string& name, const file_job_result& result) {
  const bool encoding = o.what == cli_command::encode;
  const std::uint64_t in = result.bytes_in;
  const std::uint64_t out = result.bytes_out;
  const double rate =
      result.seconds > 0 ? static_cast<double>(encoding ? in : out) / 1e6 / result.seconds : 0;
  const double ratio = encoding
                           ? (in ? 100.0 * static_cast<double>(out) / static_cast<double>(in) : 0)
                           : (out ? 100.0 * static_cast<double>(in) / static_cast<double>(out) : 0);
  const bool nowhere = result.output == output_target::nowhere;
  std::fprintf(stderr, "%s: %s %s%s, %s -> %s (%.1f%%), %.1f MB/s, %.2f s%s%s\n", name.c_str(),
               direction_verb(o.what).c_str(), method_table()[result.method].text,
               result.sealed ? " sealed" : "", size_text(in).c_str(), size_text(out).c_str(), ratio,
               rate, result.seconds, nowhere ? "" : " -> ", result.output_name.c_str());
}

// One record a file for --format json, on standard output.
void print_record(const cli_options& o, const std::string& name, const file_job_result& result,
                  int status) {
  std::string line = "{\"file\":" + json_string(name);
  line += ",\"command\":" + json_string(direction_verb(o.what));
  if (result.method >= 0) {
    line += ",\"method\":" + json_string(method_table()[result.method].text);
    line += ",\"alias\":" + json_string(method_table()[result.method].alias);
  } else {
    line += ",\"method\":null,\"alias\":null";
  }
  line += std::string(",\"sealed\":") + (result.sealed ? "true" : "false");
  line +=
      ",\"output\":" + (result.output == output_target::nowhere ? std::string("null")
                                                                : json_string(result.output_name));
  line += ",\"input_bytes\":" + std::to_string(result.bytes_in);
  line += ",\"output_bytes\":" + std::to_string(result.bytes_out);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", result.seconds);
  line += std::string(",\"seconds\":") + seconds;
  line += ",\"status\":" + std::to_string(status);
  const char* outcome = status == 0   ? "ok"
                        : status == 3 ? "damaged"
                        : status == 2 ? "no memory"
                                      : "failed";
  line += std::string(",\"result\":") + json_string(outcome);
  std::string message;
  for (const std::string& text : result.messages) message += (message.empty() ? "" : " ") + text;
  if (message.empty() && result.outcome.result == job_outcome::kind::coding_failed)
    message = result.failure;
  line += ",\"message\":" + (message.empty() ? std::string("null") : json_string(message));
  line += "}\n";
  // One write for the whole record: the jobs of a batch share standard output, and a record
  // split into several writes could interleave with another's.
  std::fflush(stdout);
  if (!write_fully(STDOUT_FILENO, reinterpret_cast<const std::uint8_t*>(line.data()), line.size()))
    std::fputs(line.c_str(), stdout);  // the failure is then found when standard output is flushed
}

// The last line of a failed job, when the file layer's messages have not said what became of
// the output: the source, the reason where no message gave it, and the output's fate. A
// codec's report goes before it with no file name, so this line is the one that names it.
std::string closing_line(const std::string& file, const file_job_result& result) {
  const std::string source = file == "-" ? "standard input" : quoted(file);
  const std::string& output = result.output_name;
  if (output.empty()) return {};  // test: the messages name the source, and nothing is written
  const bool to_standard_output = output == "standard output";
  bool reason_said = result.failure.empty();
  bool fate_said = false;
  for (const std::string& message : result.messages) {
    reason_said = reason_said || message.find(result.failure) != std::string::npos;
    fate_said =
        fate_said || (!to_standard_output && message.find(quoted(output)) != std::string::npos);
  }
  if (fate_said) return {};
  const std::string line = source + ": " + (reason_said ? "" : result.failure + "; ");
  if (!to_standard_output) {
    // A device, a FIFO or a socket is written as the job goes, never replaced.
    struct stat info {};
    const bool special =
        ::stat(output.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
    return line + quoted(output) +
           (result.output_written || special ? " holds what was written before the fault."
                                             : " was not written.");
  }
  if (result.bytes_out == 0) return line + "nothing was written to standard output.";
  return line + "the output on standard output is incomplete (" + std::to_string(result.bytes_out) +
         " bytes at most).";
}

}  // namespace

int code_file(const cli_options& o, const std::string& file, password_source& passwords,
              const batch_place* in_batch) {
  const bool encoding = o.what == cli_command::encode;
  const std::string name = file == "-" ? "standard input" : file;
  file_job_request request = request_of(o, file);
  request.password = [&](const method_entry& entry, std::string& password, std::string&,
                         int& status) { return passwords.get(entry, encoding, password, status); };
  counter_label length;
  if (in_batch) {
    request.exclusive = false;
    request.length_label = &length;
    request.stop = in_batch->stop;
    request.window = &services();
  }
  request.run = [&](CodingJob& job, job_direction direction) {
    if (in_batch) return run_in_batch(job, direction, *in_batch);
    return run_engine(job, direction, name, !o.quiet).outcome;
  };
  file_job job(std::move(request));

  auto tell = [](const file_job_result& result, int status) {
    for (const std::string& message : result.messages) report(status, message);
    for (const std::string& note : result.notes) report(0, note);
    return status;
  };
  bool ready = job.prepare();
  // On a terminal the command line asks before it replaces a file, as gzip and zstd do; a
  // file of a batch that runs beside others, a quiet run or a script gets the refusal.
  if (!ready && job.result().needs_consent && !in_batch && !o.quiet && can_ask_on_terminal()) {
    const std::string question =
        job.result().output_is_special
            ? std::string(program) + ": " + quoted(job.result().output_name) +
                  " is a device, a FIFO or a socket; write the output into it? (y/N) "
            : std::string(program) + ": " + quoted(job.result().output_name) +
                  " already exists; replace it? (y/N) ";
    if (!ask_yes_no(question)) {
      if (stop_signal() != 0) return 128 + stop_signal();
      return report(1,
                    quoted(job.result().output_name) + " was left as it is; nothing was written.");
    }
    job.allow_replace();
    ready = job.result().messages.empty();
  }
  if (!ready) {
    const file_job_result& result = job.result();
    if (result.status >= 128) return result.status;
    const int status = tell(result, result.status ? result.status : 1);
    if (o.format_given) print_record(o, name, result, status);
    return status;
  }
  if ((job.result().output == output_target::standard_output || o.format_given ||
       o.what == cli_command::test) &&
      standard_output_closed() && !(o.what == cli_command::test && o.quiet))
    return report(1, "standard output is closed: redirect it to a file or a pipe, or give -o.");
  if (job.result().output == output_target::standard_output && encoding && !o.force &&
      !output_is_text(o, job.result().method) && ::isatty(STDOUT_FILENO))
    return report(1,
                  "coded data is not written to a terminal: redirect standard output, or "
                  "give -f.");

  const int status = job.run();
  const file_job_result& result = job.result();
  if (status >= 128 || stop_signal() != 0) return stop_signal() != 0 ? 128 + stop_signal() : status;
  tell(result, status);
  if (status != 0) {
    if (o.what == cli_command::test && !result.sealed &&
        result.outcome.result == job_outcome::kind::coding_failed && status == 3)
      report(0, quoted(name) + ": " + result.failure + ".");
    else if (const std::string line = closing_line(file, result); !line.empty())
      report(0, line);
    if (o.format_given) print_record(o, name, result, status);
    return status;
  }

  int after = 0;
  if (o.remove_source && result.source_removable) after = remove_source(file, result);
  if (o.format_given) {
    print_record(o, name, result, after);
    return after;
  }
  if (o.what == cli_command::test && !o.quiet)
    std::printf("%s: OK%s\n", name.c_str(),
                result.sealed ? "" : " (decodes; a raw file carries no checksum)");
  if (o.verbose) print_verbose(o, name, result);
  return after;
}
