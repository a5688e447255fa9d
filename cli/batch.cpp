#include "cli/batch.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/terminal.h"
#include "cli/trace.h"
#include "codecs/common/coding_threads.h"
#include "files/cores.h"
#include "files/printable.h"
#include "files/seal.h"
#include "files/signals.h"

namespace {

// How long a stopped batch waits for its jobs to notice the stop before the process ends
// without them.
constexpr auto stop_grace = std::chrono::seconds(2);
// How often the batch's thread looks for a stop signal, and redraws the progress line.
constexpr auto stop_check = std::chrono::milliseconds(20);
constexpr auto progress_period = std::chrono::milliseconds(200);

int worst(int a, int b) {
  return std::max(a, b);
}

// Whether decoding this file may need the password, so that the batch asks for it once
// before its jobs start.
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

// The jobs at once that the descriptor limit (ulimit -n) leaves room for: each file job holds
// its source and its output, and briefly a directory or two, so four are kept for each.
int jobs_the_descriptors_allow(int jobs) {
  constexpr int descriptors_a_job = 4;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return jobs;
  int open = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error))
    ++open;
  const long room = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - open;
  return static_cast<int>(std::clamp<long>(room / descriptors_a_job, 1, jobs));
}

int code_one_by_one(const cli_options& o, password_source& passwords) {
  int status = 0;
  for (const std::string& file : o.files) {
    const int one = code_file(o, file, passwords);
    if (stop_signal() != 0) die_by_signal(stop_signal());
    status = worst(status, one);
  }
  return status;
}

std::uint64_t size_of(const std::string& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)
             ? static_cast<std::uint64_t>(info.st_size)
             : 0;
}

// The files of a batch, taken in order by its threads; the batch's thread shows their course.
class batch {
 public:
  batch(const cli_options& o, password_source& passwords)
      : o_(o), passwords_(passwords), places_(o.files.size()) {
    for (const std::string& file : o.files) {
      sizes_.push_back(size_of(file));
      total_ += sizes_.back();
    }
  }

  // Runs the files on up to this many threads; the worst status, or none when not one thread
  // could be started (too little memory, a limit on threads): nothing has run then.
  std::optional<int> run(int jobs);

 private:
  void work();
  void show_progress_line(double seconds);

  const cli_options& o_;
  password_source& passwords_;
  std::vector<std::uint64_t> sizes_;
  std::uint64_t total_ = 0;
  // One a file: the bytes its job has read so far.
  std::vector<counter_label> places_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0, finished_ = 0, threads_left_ = 0;
  std::vector<bool> running_ = std::vector<bool>(o_.files.size(), false);
  std::uint64_t done_bytes_ = 0;
  int status_ = 0;
  // Set once a stop signal has come: a job that started after the signal stops too.
  std::atomic<bool> stop_{false};
};

void batch::work() {
  // The stop signals go to the batch's thread, which waits for this one: a job here is never
  // cut off in the middle of putting its output in place.
  signals_held held;
  ::pthread_setname_np(::pthread_self(), "zorvak-job");
  for (;;) {
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      if (stop_signal() != 0 || next_ >= o_.files.size()) break;
      index = next_++;
      running_[index] = true;
    }
    batch_place place;
    place.read = &places_[index];
    place.stop = &stop_;
    int status = 0;
    try {
      status = code_file(o_, o_.files[index], passwords_, &place);
    } catch (const std::bad_alloc&) {
      status = report(2, "out of memory while coding " + ::quoted(o_.files[index]) +
                             "; it was left as it was. Free some memory, or give a lower -j.");
    } catch (const std::system_error& error) {
      status = report(2, "cannot code " + ::quoted(o_.files[index]) + " (" + error.what() +
                             "); its output was not written.");
    }
    {
      std::lock_guard lock(mutex_);
      running_[index] = false;
      ++finished_;
      done_bytes_ += sizes_[index];
      if (status < 128) status_ = worst(status_, status);
    }
    changed_.notify_all();
  }
  {
    std::lock_guard lock(mutex_);
    --threads_left_;
  }
  changed_.notify_all();
}

// "[3/16 files]  45%  ..." over the bytes of the files done and those the running jobs have
// read.
void batch::show_progress_line(double seconds) {
  std::uint64_t done = done_bytes_;
  for (std::size_t i = 0; i < running_.size(); ++i)
    if (running_[i])
      done += static_cast<std::uint64_t>(std::max<std::int64_t>(0, places_[i].value()));
  std::string label = "[";
  label += std::to_string(finished_);
  label += "/";
  label += std::to_string(o_.files.size());
  label += " files]";
  show_progress(progress_line(label, static_cast<std::int64_t>(done),
                              static_cast<std::int64_t>(total_), seconds));
}

std::optional<int> batch::run(int jobs) {
  const bool show = !o_.quiet && ::isatty(STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(jobs));
  // Where memory or the limit on threads runs out, the batch runs on the threads it has.
  for (int i = 0; i < jobs; ++i) {
    {
      std::lock_guard lock(mutex_);
      ++threads_left_;
    }
    try {
      threads.emplace_back([this] { work(); });
    } catch (const std::exception&) {
      std::lock_guard lock(mutex_);
      --threads_left_;
      break;
    }
  }
  if (threads.empty()) return std::nullopt;

  bool shown = false;
  auto last_shown = std::chrono::steady_clock::time_point{};
  auto stop_seen = std::chrono::steady_clock::time_point{};
  {
    std::unique_lock lock(mutex_);
    while (threads_left_ > 0) {
      changed_.wait_for(lock, stop_check);
      const auto now = std::chrono::steady_clock::now();
      if (stop_signal() != 0) {
        stop_.store(true);
        if (stop_seen == decltype(stop_seen){}) stop_seen = now;
        // A job blocked in a write to a FIFO nobody reads never reaches its next buffer: the
        // temporary files are gone already, so the process may end without it.
        if (now - stop_seen > stop_grace) _exit(128 + stop_signal());
        continue;
      }
      if (show && !passwords_.asking() && now - last_shown >= progress_period) {
        last_shown = now;
        show_progress_line(std::chrono::duration<double>(now - start).count());
        shown = true;
      }
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (shown) clear_progress();
  if (stop_signal() != 0) die_by_signal(stop_signal());
  return status_;
}

int code_in_parallel(const cli_options& o, int jobs) {
  // The password, when one is needed, is asked for once here before the jobs start (the
  // first later member that needs one asks for it, while the others wait).
  password_source passwords(o);
  for (const std::string& file : o.files) {
    if (!may_need_password(o, file)) continue;
    const method_entry* entry = find_method(o.method >= 0 ? o.method : method_of_suffix(file));
    if (!entry || !entry->needs_password()) entry = &method_table()[12];  // Add/Sub's wording
    std::string password;
    int status = 0;
    if (!passwords.get(*entry, o.what == cli_command::encode, password, status)) {
      if (stop_signal() != 0) die_by_signal(stop_signal());
      return status;
    }
    wipe(password);
    break;
  }
  batch files(o, passwords);
  if (const auto status = files.run(jobs)) return *status;
  return code_one_by_one(o, passwords);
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

int default_job_count() noexcept {
  return usable_cores();
}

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
  jobs = jobs_the_descriptors_allow(std::min<int>(jobs, static_cast<int>(o.files.size())));
  const bool has_stdin = std::find(o.files.begin(), o.files.end(), "-") != o.files.end();
  // Outputs on standard output follow each other; standard input can be read only once; the
  // trace lines of one file follow those of the one before.
  if (jobs > 1 && !o.to_stdout && !has_stdin && o.trace.empty()) {
    // Each job takes its share of the cores, unless -T asks for more.
    coding::set_coding_threads(o.threads > 0 ? o.threads : std::max(1, default_job_count() / jobs));
    return code_in_parallel(o, jobs);
  }
  coding::set_coding_threads(o.threads > 0 ? o.threads : default_job_count());
  password_source passwords(o);
  return code_one_by_one(o, passwords);
}

}  // namespace
