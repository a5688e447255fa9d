/*
 * Runs the comparison behind one command and turns its result into output and an exit status. The
 * source is opened or spooled first, then a request (descriptor, password, thread count,
 * callbacks) goes to the file layer's comparison, while a report gathers the facts the output
 * forms print. JSON lines are written while the methods run; the other forms wait for all rows and
 * are sorted first. Text for standard output goes through one writer that remembers its first
 * error, which decides the exit status at the end.
 */
#include "cli/compare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cli/batch.h"
#include "cli/code_file.h"
#include "cli/compare_seam.h"
#include "cli/passwords.h"
#include "cli/terminal.h"
#include "files/descriptors.h"
#include "files/printable.h"
#include "files/signals.h"

namespace {

std::string errno_text() {
  return std::strerror(errno);
}

// The source, opened and checked once here so that an unreadable one is one message; standard
// input is spooled into an unnamed file first.
bool open_compare_source(const std::string& file, compare_report& report, owned_fd& source,
                         std::string& error) {
  struct stat info {};
  if (file == "-") {
    report.shown_source = "standard input";
    report.source = std::string(1, '-');
    if (!spool(STDIN_FILENO, nullptr, 0, source, error) || ::fstat(source.fd, &info) != 0)
      return false;
    report.size = static_cast<std::uint64_t>(info.st_size);
    return true;
  }
  report.shown_source = file;
  const std::string shown = printable(file);
  // O_NONBLOCK keeps a FIFO without a writer from holding the open, so the file type check below
  // gets to refuse it.
  source.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (source.fd < 0) {
    error = "cannot open \"" + shown + "\": " + errno_text() + ".";
    return false;
  }
  if (::fstat(source.fd, &info) != 0) {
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
  // Reads one byte at offset 0 without moving the file position. An empty file returns 0 and
  // passes; only a real read error is refused.
  if (::pread(source.fd, &first, 1, 0) < 0) {
    error = "cannot read \"" + shown + "\": " + errno_text() + ".";
    return false;
  }
  std::error_code failed;
  const std::filesystem::path absolute = std::filesystem::absolute(file, failed);
  // If the absolute path cannot be formed, the name as given is reported instead.
  report.source = failed ? file : absolute.string();
  report.size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

// "3 of 17 done  0:04  running LZARI, DMC, Huffman", cut to the width.
std::string progress_text(const compare_progress& progress) {
  std::string line = std::to_string(progress.done) + " of " + std::to_string(progress.total) +
                     " done  " + clock_text(progress.seconds);
  if (!progress.running.empty()) {
    line += "  running ";
    for (std::size_t i = 0; i < progress.running.size(); ++i)
      line += std::string(i ? ", " : "") + method_table()[progress.running[i]].text;
  }
  const std::size_t width = static_cast<std::size_t>(progress_width());
  // With a width of 80, a line of 95 bytes keeps its first 77 and gains three dots. A width of 3
  // or less has no room for the dots and gives an empty line.
  if (line.size() > width) line = width > 3 ? line.substr(0, width - 3) + "..." : "";
  return line;
}

// The first failed write of the report, or 0: standard output is checked at every write, so
// that a full disk or a closed reader is an error and not a report that silently vanished.
int report_write_error = 0;

void write_out(const std::string& text) {
  // The first error sticks: later text is dropped, so the final message names the original cause.
  // errno is zeroed first because a failure that leaves it unset must still count, as EIO.
  if (report_write_error != 0) return;
  errno = 0;
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
    report_write_error = errno ? errno : EIO;
}

}  // namespace

int compare_methods(const cli_options& o) {
  const auto start = std::chrono::steady_clock::now();
  compare_report report;
  owned_fd source;
  std::string error;
  if (!open_compare_source(o.files[0], report, source, error)) {
    // A signal during the spooling of standard input also makes the open fail; it ends the process
    // as a signal, not with an error message.
    if (stop_signal() != 0) die_by_signal(stop_signal());
    // The local variable report hides the function of that name, hence the :: here and below.
    return ::report(1, error);
  }
  // Where the coded data will go, tried once here rather than failing every method alike.
  if (owned_fd probe(unnamed_temp_file(error)); probe.fd < 0) return ::report(1, error);

  compare_request request;
  request.source_fd = source.fd;
  request.source_name = report.shown_source;
  // One password serves the whole run; the first method that needs one stands for all of them when
  // it is fetched.
  const method_entry* password_entry = nullptr;
  for (MethodIndex method : request.methods)
    if (method_table()[method].needs_password() && !password_entry)
      password_entry = &method_table()[method];

  report.password = request.password;
  report.password_from = "fixed";
  if (password_entry && (!o.password_file.empty() || std::getenv("ZORVAK_PASSWORD"))) {
    password_source passwords(o);
    int status = 0;
    if (!passwords.get(*password_entry, true, request.password, status)) return status;
    // A password the user supplied is taken out of the report, which then tells only where it came
    // from.
    report.password.reset();
    report.password_from = o.password_file.empty() ? "environment" : "file";
  }

  report.methods = static_cast<int>(request.methods.size());
  // More threads than methods would be idle: with 17 methods, -j 32 becomes 17. Without -j the
  // default count is held to the same range.
  report.jobs = std::clamp(o.jobs > 0 ? o.jobs : default_job_count(), 1, report.methods);
  request.threads = report.jobs;
  if (o.format == compare_format::jsonl) write_out(jsonl_start(report));

  // A stop signal is seen here, on the thread that takes the signals, and passed on.
  std::atomic<bool> stop{false};
  request.stop = &stop;
  const bool show = !o.quiet && ::isatty(STDERR_FILENO);
  request.row = [&](const compare_row& row) {
    if (stop_signal() != 0) return;
    if (o.format == compare_format::jsonl) write_out(jsonl_row(report, row));
  };
  // Set even when no progress is shown, since the stop signal reaches the comparison through this
  // callback.
  request.tick = [&](const compare_progress& progress) {
    if (stop_signal() != 0) stop.store(true);
    if (show && !stop.load()) show_progress(progress_text(progress));
  };
  request.after_encode = compare_seam_after_encode;
  // The argument's type selects the file layer's overload, not this function again.
  std::vector<compare_row> rows = ::compare_methods(request);
  if (show) clear_progress();
  // Checked after the progress line is cleared and before any closing output, so a stopped run
  // never prints a partial table as if it were complete.
  if (stop_signal() != 0) die_by_signal(stop_signal());

  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (o.format == compare_format::jsonl) {
    write_out(jsonl_end(rows, report.seconds));
  } else {
    sort_rows(rows);
    if (o.format == compare_format::json)
      write_out(json_document(report, rows));
    else if (o.format == compare_format::csv)
      write_out(compare_csv(report, rows));
    else
      write_out(table_text(report, rows));
  }
  // A report that could not be written gives status 1 even when every round trip held.
  if (report_write_error != 0)
    return ::report(1, "cannot write the report to standard output: " +
                           std::string(std::strerror(report_write_error)) +
                           " (redirect it to a file or a pipe that takes it).");
  const bool all_sound = std::none_of(rows.begin(), rows.end(), [](const compare_row& row) {
    return row.trip == round_trip::failed;
  });
  return all_sound ? 0 : 1;
}
