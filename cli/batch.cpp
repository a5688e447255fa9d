#include "cli/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/terminal.h"
#include "cli/trace.h"
#include "cli/workers.h"
#include "codecs/common/coding_threads.h"
#include "files/printable.h"
#include "files/seal.h"
#include "files/signals.h"

namespace {

int worst(int a, int b) {
  return std::max(a, b);
}

// Whether decoding this file may need the password, so that the batch asks for it once
// before its workers start (they cannot ask: they share one terminal).
bool may_need_password(const cli_options& o, const std::string& file) {
  auto needs = [](MethodIndex method) {
    const method_entry* entry = find_method(method);
    return entry && entry->needs_password();
  };
  if (o.method >= 0) return needs(o.method);
  if (needs(method_of_suffix(file))) return true;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  owned_fd held(fd);
  // Every sealed stream of the file, as sealed files written one after another hold several.
  std::uint64_t at = 0;
  for (int member = 0; member < 1000000; ++member) {
    const auto header = read_seal_header_at(fd, at);
    if (!header) return false;
    if (needs(header->method)) return true;
    if (header->coded_length > std::uint64_t(INT64_MAX) - at - seal_header_size) return false;
    at += seal_header_size + header->coded_length;
  }
  return false;
}

// The arguments of a worker that codes one file as this process would.
std::vector<std::string> worker_arguments(const cli_options& o, const std::string& file,
                                          int password_fd) {
  std::vector<std::string> args;
  args.push_back(o.what == cli_command::encode   ? "encode"
                 : o.what == cli_command::decode ? "decode"
                                                 : "test");
  args.push_back("--worker");
  if (o.quiet) args.push_back("-q");
  if (o.method >= 0) args.push_back("--method=" + std::to_string(o.method));
  if (o.force) args.push_back("-f");
  if (o.remove_source) args.push_back("--rm");
  if (o.verbose) args.push_back("-v");
  if (o.format_given) args.push_back("--format=json");
  if (o.seal) args.push_back("--seal");
  if (o.keep_partial) args.push_back("--keep-partial");
  if (!o.trace.empty()) args.push_back("--trace=" + o.trace);
  if (o.threads > 0) args.push_back("--threads=" + std::to_string(o.threads));
  if (password_fd >= 0)
    args.push_back("--password-fd=" + std::to_string(password_fd));
  else if (!o.password_file.empty())
    args.push_back("--password-file=" + o.password_file);
  args.push_back("--");
  args.push_back(file);
  return args;
}

struct worker {
  pid_t pid = 0;
  std::size_t file = 0;
};

// Starts a worker for one file; its pid, or 0 with the status of the failure.
pid_t start_worker(const cli_options& o, const std::string& file, const std::string* password,
                   int& status) {
  std::string error;
  const pid_t pid = start_worker_process(
      worker_arguments(o, file, password ? worker_password_fd : -1), password, nullptr, error);
  if (pid == 0)
    status = report(1, "cannot start a job for \"" + printable(file) + "\": " + error + ".");
  return pid;
}

std::uint64_t size_of(const std::string& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)
             ? static_cast<std::uint64_t>(info.st_size)
             : 0;
}

int code_in_parallel(const cli_options& o, int jobs) {
  // The password, when one is needed, is found once here and handed to every worker.
  std::string password;
  bool has_password = false;
  password_source passwords(o);
  for (const std::string& file : o.files) {
    if (!may_need_password(o, file)) continue;
    const method_entry* entry = find_method(o.method >= 0 ? o.method : method_of_suffix(file));
    if (!entry || !entry->needs_password()) entry = &method_table()[12];  // Add/Sub's wording
    int status = 0;
    if (!passwords.get(*entry, o.what == cli_command::encode, password, status)) {
      if (stop_signal() != 0) die_by_signal(stop_signal());
      return status;
    }
    has_password = true;
    break;
  }

  // The workers add their trace lines to one file, made here as the jobs start.
  if (!start_trace_file()) return 1;

  std::uint64_t total = 0;
  std::vector<std::uint64_t> sizes;
  for (const std::string& file : o.files) {
    sizes.push_back(size_of(file));
    total += sizes.back();
  }
  const bool show = !o.quiet && ::isatty(STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();

  int status = 0;
  std::vector<worker> running;
  std::size_t next = 0, finished = 0;
  std::uint64_t done_bytes = 0;
  while (finished < o.files.size()) {
    while (stop_signal() == 0 && running.size() < static_cast<std::size_t>(jobs) &&
           next < o.files.size()) {
      int failure = 0;
      const pid_t pid = start_worker(o, o.files[next], has_password ? &password : nullptr, failure);
      if (pid == 0) {
        status = worst(status, failure);
        ++finished;
        done_bytes += sizes[next];
      } else {
        running.push_back({pid, next});
      }
      ++next;
    }
    if (running.empty()) {
      if (stop_signal() != 0) break;
      continue;
    }
    int wait_status = 0;
    const pid_t ended = ::waitpid(-1, &wait_status, 0);
    if (ended < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto it = std::find_if(running.begin(), running.end(),
                           [ended](const worker& w) { return w.pid == ended; });
    if (it == running.end()) continue;
    remove_child(ended);
    status = worst(status, exit_status_of(wait_status));
    done_bytes += sizes[it->file];
    running.erase(it);
    ++finished;
    if (stop_signal() != 0) next = o.files.size();  // no new workers; wait for the running ones
    if (show) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::string label = "[";
      label += std::to_string(finished);
      label += "/";
      label += std::to_string(o.files.size());
      label += " files]";
      show_progress(progress_line(label, static_cast<std::int64_t>(done_bytes),
                                  static_cast<std::int64_t>(total), seconds));
    }
  }
  if (show) clear_progress();
  if (stop_signal() != 0) die_by_signal(stop_signal());
  return status;
}

}  // namespace

namespace {

int code_each(const cli_options& o);

bool has_coded_suffix(const std::string& name) {
  return method_of_suffix(name) >= 0 ||
         (name.size() > 4 && name.compare(name.size() - 4, 4, seal_suffix) == 0);
}

// The files under one directory, into found, in name order, without following links inside;
// a directory that cannot be read is named, and makes the status 1.
void walk_directory(const cli_options& o, const std::string& directory,
                    std::vector<std::string>& found, int& status) {
  std::error_code error;
  std::vector<std::filesystem::directory_entry> entries;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error))
    entries.push_back(*it);
  if (error) {
    status = std::max(status, report(1, "cannot read the directory " + ::quoted(directory) + ": " +
                                            error.message() + "; the files in it were not coded."));
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path() < b.path(); });
  for (const auto& entry : entries) {
    const std::string path = entry.path().string();
    std::error_code kind_error;
    if (entry.is_symlink(kind_error)) continue;
    if (entry.is_directory(kind_error)) {
      walk_directory(o, path, found, status);
      continue;
    }
    if (!entry.is_regular_file(kind_error)) continue;
    const bool coded = has_coded_suffix(path);
    if (o.what == cli_command::encode ? !coded : coded)
      found.push_back(path);
    else if (o.what == cli_command::encode && o.verbose)
      report(0, ::quoted(path) + " already has a coded suffix; it was left as it is.");
  }
}

// The files -r finds under the directories given (a link given as FILE is followed, links
// inside are not): for encode, those not coded already; for decode and test, those whose
// suffix says they are. Other FILEs stay as given.
std::vector<std::string> expand_directories(const cli_options& o, int& status) {
  std::vector<std::string> files;
  for (const std::string& given : o.files) {
    std::error_code error;
    if (given == "-" || !std::filesystem::is_directory(given, error)) {
      files.push_back(given);
      continue;
    }
    walk_directory(o, given, files, status);
  }
  return files;
}

}  // namespace

int code_files(const cli_options& given) {
  cli_options o = given;
  int found_status = 0;
  if (o.recursive) {
    o.files = expand_directories(given, found_status);
    if (o.files.empty()) return found_status;
  }
  if (o.format_given && o.what != cli_command::test && o.output.empty() &&
      std::find(o.files.begin(), o.files.end(), "-") != o.files.end())
    return report(1,
                  "--format json writes its records on standard output, where the coded data "
                  "of standard input goes; give -o DEST.");
  // Raw coded streams carry no length: written one after another, they cannot be told apart.
  if (o.what == cli_command::encode && o.to_stdout && !o.seal && o.files.size() > 1)
    return report(1,
                  "several files coded to standard output cannot be told apart again: give "
                  "--seal (sealed files written one after another decode as one stream), or "
                  "code one file at a time.");
  int status = std::max(found_status, code_each(o));
  // What went to standard output ("FILE: OK", coded bytes) must have arrived.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    status = std::max(status, report(1, std::string("cannot write standard output: ") +
                                            std::strerror(errno) + "."));
  return status;
}

namespace {

int code_each(const cli_options& o) {
  int jobs = o.jobs > 0 ? o.jobs : default_job_count();
  jobs = std::min<int>(jobs, static_cast<int>(o.files.size()));
  const bool has_stdin = std::find(o.files.begin(), o.files.end(), "-") != o.files.end();
  // Outputs on standard output follow each other; standard input can be read only once.
  if (jobs > 1 && !o.to_stdout && !has_stdin && !o.worker && can_start_workers()) {
    // Each job takes its share of the cores, unless -T asks for more.
    cli_options shared = o;
    if (shared.threads == 0) shared.threads = std::max(1, default_job_count() / jobs);
    return code_in_parallel(shared, jobs);
  }
  coding::set_coding_threads(o.threads > 0 ? o.threads : default_job_count());

  password_source passwords(o);
  int status = 0;
  for (const std::string& file : o.files) {
    const int one = code_file(o, file, passwords);
    if (stop_signal() != 0) die_by_signal(stop_signal());
    status = worst(status, one);
  }
  return status;
}

}  // namespace
