#include "cli/compare.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <thread>

#include "cli/compare_seam.h"
#include "cli/file_job.h"
#include "cli/terminal.h"
#include "cli/workers.h"
#include "codec_io/error.h"
#include "files/printable.h"
#include "files/signals.h"
#include "frame/job.h"

namespace {

// The password the password methods run with unless the user gives one: a comparison only
// needs some password, and its coded data never outlives the run.
constexpr const char* throwaway_password = "compare";
constexpr std::size_t compare_block = 1 << 16;
constexpr std::size_t longest_result_line = 2048;
constexpr auto progress_interval = std::chrono::milliseconds(100);

using clock_type = std::chrono::steady_clock;

std::string errno_text() {
  return std::strerror(errno);
}

// Checks the decoded bytes, as the job hands them out, against the source, reading the source
// a block at a time: neither side is ever held whole. At the first difference the job is asked
// to stop, so a damaged stream that decodes to far more than the source ends early.
class source_check {
 public:
  source_check(int fd, std::uint64_t size) : fd_(fd), size_(size), block_(compare_block) {}

  void add(std::span<const std::uint8_t> data) {
    while (!data.empty() && !stopped_) {
      if (seen_ >= size_) {
        longer_ = true;
        stop();
        break;
      }
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>({data.size(), block_.size(), size_ - seen_}));
      if (!read_at(seen_, want)) {
        read_error_ = errno;
        stop();
        break;
      }
      const auto [at, unused] = std::mismatch(data.begin(), data.begin() + want, block_.begin());
      if (at != data.begin() + static_cast<std::ptrdiff_t>(want)) {
        difference_ = seen_ + static_cast<std::uint64_t>(at - data.begin());
        stop();
        break;
      }
      seen_ += want;
      data = data.subspan(want);
    }
  }

  // Whether the check itself ended the job.
  bool stopped() const { return stopped_; }

  // What is wrong with the decoded bytes, or nothing when they are the source's.
  std::optional<std::string> verdict() const {
    if (read_error_ != 0)
      return "cannot read the source back to compare it: " +
             std::string(std::strerror(read_error_));
    if (difference_)
      return "decoded output differs from the source at byte offset " +
             std::to_string(*difference_);
    if (longer_)
      return "decoded output is longer than the source (" + std::to_string(size_) + " bytes)";
    if (seen_ < size_)
      return "decoded output ends after " + std::to_string(seen_) + " bytes; the source has " +
             std::to_string(size_);
    return std::nullopt;
  }

 private:
  bool read_at(std::uint64_t offset, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got =
          ::pread(fd_, block_.data() + done, size - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got == 0) errno = EIO;  // the source shrank meanwhile
        return false;
      }
      done += static_cast<std::size_t>(got);
    }
    return true;
  }
  void stop() {
    stopped_ = true;
    request_job_stop();
  }

  int fd_;
  std::uint64_t size_;
  std::vector<std::uint8_t> block_;
  std::uint64_t seen_ = 0;
  std::optional<std::uint64_t> difference_;
  bool longer_ = false;
  int read_error_ = 0;
  bool stopped_ = false;
};

// A failed job in one line: the library's report is cut to its message and routine.
std::string failure_text(const job_outcome& outcome, const std::string& coder) {
  std::string text;
  if (outcome.result == job_outcome::kind::coding_failed) {
    if (outcome.exit_code == lib_error_code::no_memory)
      return "the " + coder + " ran out of memory";
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < outcome.message.size()) {
      const std::size_t end = outcome.message.find('\n', from);
      lines.push_back(outcome.message.substr(from, end - from));
      if (end == std::string::npos) break;
      from = end + 1;
    }
    text = "the " + coder + " found malformed coded data";
    if (lines.size() >= 4) {
      std::string function = lines[3];
      if (function.rfind("Function: ", 0) == 0) function.erase(0, 10);
      text += ": " + lines[2] + " (" + function + ")";
    }
    return text;
  }
  text = outcome.message;
  if (!outcome.detail.empty()) text += " " + outcome.detail;
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  return text.empty() ? "the " + coder + " failed" : text;
}

// One method on the source: encode into an unnamed temporary file, decode that to nowhere
// while checking every byte against the source. The source is the file at path, or with
// source_fd >= 0 a descriptor of this process read from its start.
compare_row measure_method(MethodIndex method, const std::string& path, const std::string& password,
                           int source_fd = -1) {
  compare_row row;
  row.method = method;
  const method_entry& entry = method_table()[method];
  auto failed = [&row](std::string reason) {
    row.trip = round_trip::failed;
    row.reason = std::move(reason);
    row.decode_seconds.reset();
    return row;
  };

  owned_fd source(source_fd >= 0 ? ::fcntl(source_fd, F_DUPFD_CLOEXEC, 0)
                                 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (source.fd < 0 || ::fstat(source.fd, &info) != 0 || ::lseek(source.fd, 0, SEEK_SET) != 0)
    return failed("cannot open the source: " + errno_text());
  std::string error;
  owned_fd coded(unnamed_temp_file(error));
  if (coded.fd < 0) return failed(error);

  CodingJob job;
  job.method = method;
  job.source_path = path;
  job.dest_path = "the temporary coded file";
  job.password = password;
  job.source_fd = source.fd;
  job.dest_fd = coded.fd;
  const engine_result encoded = run_engine(job, job_direction::encode, path, false);
  if (stop_signal() != 0) return failed("stopped");
  if (encoded.outcome.result != job_outcome::kind::done) {
    std::string reason = failure_text(encoded.outcome, "encoder");
    // A full temporary directory: say where the coded data went and what gives it room.
    if (encoded.outcome.result == job_outcome::kind::io_failed &&
        encoded.outcome.message.find(job.dest_path) != std::string::npos) {
      const char* dir = std::getenv("TMPDIR");
      reason += "; the coded data goes to \"" + std::string(dir && *dir ? dir : "/tmp") +
                "\" (set TMPDIR to a directory with room, or give a lower -j)";
    }
    return failed(reason);
  }
  struct stat coded_info {};
  if (::fstat(coded.fd, &coded_info) != 0)
    return failed("cannot read the temporary coded file: " + errno_text());
  row.coded_size = static_cast<std::uint64_t>(coded_info.st_size);
  row.encode_seconds = encoded.seconds;
  compare_seam_after_encode(entry, coded.fd, *row.coded_size);
  if (!entry.can(job_direction::decode)) {
    row.trip = round_trip::no_decoder;
    return row;
  }

  owned_fd nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (nowhere.fd < 0) return failed("cannot open /dev/null: " + errno_text());
  if (::lseek(coded.fd, 0, SEEK_SET) != 0)
    return failed("cannot read the temporary coded file: " + errno_text());
  source_check check(source.fd, static_cast<std::uint64_t>(info.st_size));
  CodingJob back;
  back.method = method;
  back.source_path = "the temporary coded file";
  back.dest_path = "/dev/null";
  back.password = password;
  back.source_fd = coded.fd;
  back.dest_fd = nowhere.fd;
  back.dest_tap = [&check](std::span<const std::uint8_t> data) { check.add(data); };
  const engine_result decoded = run_engine(back, job_direction::decode, path, false);
  if (stop_signal() != 0) return failed("stopped");
  if (check.stopped()) return failed(*check.verdict());
  if (decoded.outcome.result != job_outcome::kind::done)
    return failed(failure_text(decoded.outcome, "decoder"));
  if (auto wrong = check.verdict()) return failed(*wrong);
  row.trip = round_trip::verified;
  row.decode_seconds = decoded.seconds;
  return row;
}

// A worker that has ended: its row from the line it wrote, or a FAILED row that says how it
// ended without one.
compare_row row_of_worker(MethodIndex method, int result_fd, int wait_status) {
  std::string line;
  char block[512];
  for (;;) {
    const ssize_t got = ::read(result_fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || line.size() > longest_result_line) break;
    line.append(block, static_cast<std::size_t>(got));
  }
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)
    if (auto row = row_from_line(method, line)) return *row;
  compare_row row;
  row.method = method;
  if (WIFSIGNALED(wait_status))
    row.reason = "the worker was ended by signal " + std::to_string(WTERMSIG(wait_status)) + " (" +
                 strsignal(WTERMSIG(wait_status)) + ")";
  else
    row.reason = "the worker ended with exit status " + std::to_string(exit_status_of(wait_status));
  return row;
}

// The source the workers read, checked once here so that an unreadable one is one message.
bool open_compare_source(const std::string& file, compare_report& report, owned_fd& spooled,
                         std::string& worker_path, std::string& error) {
  struct stat info {};
  if (file == "-") {
    report.shown_source = "standard input";
    report.source = std::string(1, '-');
    if (!spool(STDIN_FILENO, nullptr, 0, spooled, error) || ::fstat(spooled.fd, &info) != 0)
      return false;
    worker_path = "/proc/self/fd/" + std::to_string(worker_source_fd);
    report.size = static_cast<std::uint64_t>(info.st_size);
    return true;
  }
  report.shown_source = file;
  const std::string shown = printable(file);
  owned_fd probe(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (probe.fd < 0) {
    error = "cannot open \"" + shown + "\": " + errno_text() + ".";
    return false;
  }
  if (::fstat(probe.fd, &info) != 0) {
    error = "cannot read \"" + shown + "\": " + errno_text() + ".";
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    error = "\"" + shown + "\" is a directory; compare takes one file.";
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "\"" + shown +
            "\" is not a regular file; to compare a pipe or device, give - and redirect standard "
            "input from it.";
    return false;
  }
  std::uint8_t first;
  if (::pread(probe.fd, &first, 1, 0) < 0) {
    error = "cannot read \"" + shown + "\": " + errno_text() + ".";
    return false;
  }
  std::error_code failed;
  const std::filesystem::path absolute = std::filesystem::absolute(file, failed);
  report.source = failed ? file : absolute.string();
  worker_path = report.source;
  report.size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

struct running_worker {
  pid_t pid = 0;
  MethodIndex method = -1;
  int result_fd = -1;
};

// "3 of 17 done  0:04  running LZARI, DMC, Huffman", cut to the width.
std::string compare_progress(std::size_t done, std::size_t total,
                             const std::vector<running_worker>& running, double seconds) {
  std::string line =
      std::to_string(done) + " of " + std::to_string(total) + " done  " + clock_text(seconds);
  if (!running.empty()) {
    line += "  running ";
    for (std::size_t i = 0; i < running.size(); ++i)
      line += std::string(i ? ", " : "") + method_table()[running[i].method].text;
  }
  const std::size_t width = static_cast<std::size_t>(progress_width());
  if (line.size() > width) line = width > 3 ? line.substr(0, width - 3) + "..." : "";
  return line;
}

// The first failed write of the report, or 0: standard output is checked at every write, so
// that a full disk or a closed reader is an error and not a report that silently vanished.
int report_write_error = 0;

void write_out(const std::string& text) {
  if (report_write_error != 0) return;
  errno = 0;
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
    report_write_error = errno ? errno : EIO;
}

}  // namespace

int compare_worker(const cli_options& o) {
  // A worker whose parent is gone (killed outright) has no one to report to.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() == 1) return 128 + SIGTERM;
  set_lib_error_echo(false);
  // Standard output is the parent's report: nothing of a worker may reach it.
  const int nowhere = o.result_fd >= 0 ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  if (nowhere >= 0) {
    ::dup2(nowhere, STDOUT_FILENO);
    ::close(nowhere);
  }
  const method_entry& entry = method_table()[o.method];
  std::string password;
  if (entry.needs_password()) {
    password_source passwords(o);
    int status = 0;
    if (!passwords.get(entry, true, password, status)) return status;
  }
  const compare_row row = measure_method(o.method, o.files[0], password);
  if (stop_signal() != 0) die_by_signal(stop_signal());
  const std::string line = row_to_line(row);
  const int fd = o.result_fd >= 0 ? o.result_fd : STDOUT_FILENO;
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t put = ::write(fd, line.data() + done, line.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return 1;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

int compare_methods(const cli_options& o) {
  const auto start = clock_type::now();
  compare_report report;
  owned_fd spooled;
  std::string worker_path, error;
  if (!open_compare_source(o.files[0], report, spooled, worker_path, error)) {
    if (stop_signal() != 0) die_by_signal(stop_signal());
    return ::report(1, error);
  }
  // Where the coded data will go, tried once here rather than failing every method alike.
  if (owned_fd probe(unnamed_temp_file(error)); probe.fd < 0) return ::report(1, error);

  std::vector<MethodIndex> methods;
  const method_entry* password_entry = nullptr;
  for (MethodIndex index = 0; index < method_count(); ++index) {
    const method_entry& entry = method_table()[index];
    if (entry.is_heading() || !entry.can(job_direction::encode)) continue;
    methods.push_back(index);
    if (entry.needs_password() && !password_entry) password_entry = &entry;
  }

  std::string password = throwaway_password;
  report.password = password;
  report.password_from = "fixed";
  if (password_entry && (!o.password_file.empty() || std::getenv("ZORVAK_PASSWORD"))) {
    password_source passwords(o);
    int status = 0;
    if (!passwords.get(*password_entry, true, password, status)) return status;
    report.password.reset();
    report.password_from = o.password_file.empty() ? "environment" : "file";
  }

  report.methods = static_cast<int>(methods.size());
  report.jobs = std::clamp(o.jobs > 0 ? o.jobs : default_job_count(), 1, report.methods);
  if (o.format == compare_format::jsonl) write_out(jsonl_start(report));

  const bool show = !o.quiet && ::isatty(STDERR_FILENO);
  const bool in_workers = can_start_workers();
  std::vector<compare_row> rows;
  std::vector<running_worker> running;
  std::size_t next = 0;
  auto finish_row = [&](const compare_row& row) {
    rows.push_back(row);
    if (o.format == compare_format::jsonl) write_out(jsonl_row(report, row));
  };
  auto last_shown = clock_type::time_point{};
  while (rows.size() < methods.size()) {
    while (stop_signal() == 0 && running.size() < static_cast<std::size_t>(report.jobs) &&
           next < methods.size()) {
      const MethodIndex method = methods[next++];
      const bool needs_password = method_table()[method].needs_password();
      if (!in_workers) {
        // No way to start this program again: the methods run here, one after another.
        set_lib_error_echo(false);
        const compare_row row = measure_method(method, report.shown_source, password, spooled.fd);
        set_lib_error_echo(true);
        if (stop_signal() == 0) finish_row(row);
        continue;
      }
      std::vector<std::string> args{"compare", "--worker", "--method=" + std::to_string(method),
                                    "--result-fd=" + std::to_string(worker_result_fd)};
      if (needs_password) args.push_back("--password-fd=" + std::to_string(worker_password_fd));
      args.push_back("--");
      args.push_back(worker_path);
      running_worker worker;
      worker.method = method;
      worker.pid = start_worker_process(args, needs_password ? &password : nullptr,
                                        &worker.result_fd, error, spooled.fd);
      if (worker.pid == 0) {
        compare_row row;
        row.method = method;
        row.reason = "cannot start a worker: " + error;
        finish_row(row);
        continue;
      }
      running.push_back(worker);
    }
    if (stop_signal() != 0 && running.empty()) break;
    if (running.empty()) continue;

    int wait_status = 0;
    const pid_t ended = ::waitpid(-1, &wait_status, WNOHANG);
    if (ended < 0 && errno != EINTR) break;
    auto it = std::find_if(running.begin(), running.end(),
                           [ended](const running_worker& w) { return w.pid == ended; });
    if (ended > 0 && it != running.end()) {
      remove_child(ended);
      const compare_row row = row_of_worker(it->method, it->result_fd, wait_status);
      ::close(it->result_fd);
      running.erase(it);
      if (stop_signal() == 0) finish_row(row);
      // Shown once the next worker has started in its place.
      last_shown = {};
      continue;
    } else if (ended <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto now = clock_type::now();
    if (show && stop_signal() == 0 && now - last_shown >= progress_interval) {
      const double seconds = std::chrono::duration<double>(now - start).count();
      show_progress(compare_progress(rows.size(), methods.size(), running, seconds));
      last_shown = now;
    }
  }
  if (show) clear_progress();
  if (stop_signal() != 0) die_by_signal(stop_signal());

  report.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  if (o.format == compare_format::jsonl) {
    write_out(jsonl_end(rows, report.seconds));
  } else {
    sort_rows(rows);
    if (o.format == compare_format::json)
      write_out(json_document(report, rows));
    else if (o.format == compare_format::csv)
      write_out(csv_text(report, rows));
    else
      write_out(table_text(report, rows));
  }
  if (report_write_error != 0)
    return ::report(1, "cannot write the report to standard output: " +
                           std::string(std::strerror(report_write_error)) +
                           " (redirect it to a file or a pipe that takes it).");
  const bool all_sound = std::none_of(rows.begin(), rows.end(), [](const compare_row& row) {
    return row.trip == round_trip::failed;
  });
  return all_sound ? 0 : 1;
}
