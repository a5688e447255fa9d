#include "files/compare.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "codec_io/error.h"
#include "codecs/common/coding_threads.h"
#include "files/cores.h"
#include "files/descriptors.h"
#include "files/signals.h"
#include "frame/headless_services.h"
#include "frame/job.h"
#include "frame/streams.h"

namespace {

constexpr std::size_t compare_block = 1 << 16;
constexpr double mega = 1e6;
constexpr const char* coded_name = "the temporary coded file";

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// A descriptor could not be had because the process holds as many as it may.
bool out_of_descriptors(int number) {
  return number == EMFILE || number == ENFILE;
}

std::string descriptor_limit_text(int number) {
  std::string text = std::strerror(number);
  struct rlimit limit {};
  if (number == EMFILE && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY)
    text += "; this process may hold " + std::to_string(limit.rlim_cur) +
            " descriptors (ulimit -n), and each method at work takes two";
  return text;
}

// Checks the decoded bytes, as the job hands them out, against the source, reading the source
// a block at a time: neither side is ever held whole. At the first difference it ends its own
// job (no other), so a damaged stream that decodes to far more than the source ends early.
class source_check {
 public:
  source_check(int fd, std::uint64_t size) : fd_(fd), size_(size), block_(compare_block) {}

  void add(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
      if (seen_ >= size_) {
        longer_ = true;
        stop();
      }
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>({data.size(), block_.size(), size_ - seen_}));
      if (!read_at(seen_, want)) {
        read_error_ = errno;
        stop();
      }
      const auto [at, unused] = std::mismatch(data.begin(), data.begin() + want, block_.begin());
      if (at != data.begin() + static_cast<std::ptrdiff_t>(want)) {
        difference_ = seen_ + static_cast<std::uint64_t>(at - data.begin());
        stop();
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
  // The job's stream hands the bytes over from its flush: what it throws there ends this job
  // as stopped, and the verdict says why.
  [[noreturn]] void stop() {
    stopped_ = true;
    throw job_stopped{};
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

// A failed job in one line, its reason as the outcome gives it.
std::string failure_text(const job_outcome& outcome, const std::string& coder) {
  if (outcome.result == job_outcome::kind::coding_failed) {
    if (outcome.exit_code == lib_error_code::no_memory)
      return "the " + coder + " ran out of memory";
    std::string text = "the " + coder + " found malformed coded data";
    if (!outcome.detail.empty()) text += ": " + outcome.detail;
    return text;
  }
  std::string text = outcome.message;
  if (!outcome.detail.empty()) text += " " + outcome.detail;
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  return text.empty() ? "the " + coder + " failed" : text;
}

// The state the pool's threads share with the caller's.
class pool {
 public:
  explicit pool(const compare_request& request) : request_(request) {}

  std::vector<compare_row> run();

 private:
  struct slot {
    MethodIndex method = -1;
    counter_label read;
  };

  // Takes methods until none is left; on a thread of its own, that thread holds the stop
  // signals for the caller's thread to take.
  void work(bool own_thread);
  compare_row measure(MethodIndex method, slot& place);
  bool stopping() const { return request_.stop && request_.stop->load(); }
  // The two descriptors of a method (the source read again, the coded data's temporary
  // file), or false with the reason. Where the process holds as many as it may, none is kept
  // while it waits for a method that holds its pair to give it back; with none held by
  // anyone, the reason names the limit.
  bool take_descriptors(owned_fd& source, owned_fd& coded, std::string& reason);
  void give_descriptors_back();
  // A job through the runner on this thread, timed.
  job_outcome run_job_here(CodingJob job, job_direction direction, slot& place, double& seconds);
  compare_progress progress_now();

  const compare_request& request_;
  int coding_threads_ = 1;  // each pool thread's count for its methods' match finding
  window_services* window_ = nullptr;
  owned_fd nowhere_;

  std::mutex mutex_;
  std::mutex taking_;  // held while a method opens its two descriptors
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::size_t done_ = 0;
  int at_work_ = 0;                   // methods between start and end
  int holding_ = 0;                   // methods that hold their two descriptors
  std::deque<compare_row> finished_;  // rows not yet handed to the caller
  std::vector<std::unique_ptr<slot>> running_;
  bool tick_due_ = false;
  clock_type::time_point start_ = clock_type::now();
};

bool pool::take_descriptors(owned_fd& source, owned_fd& coded, std::string& reason) {
  // A description of the source of its own, so that the job's offset is its own.
  const std::string self = "/proc/self/fd/" + std::to_string(request_.source_fd);
  // Tries made while no method held a pair: about half a second of them.
  constexpr int lone_refusals_allowed = 50;
  int lone_refusals = 0;
  for (;;) {
    std::string what = "the source";
    int number = 0;
    // One method at a time takes its pair, so that at a refusal the descriptors held are
    // those of the methods counted in holding_.
    std::unique_lock taking(taking_);
    source.reset(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.fd >= 0) {
      what = "a temporary file for the coded data";
      coded.reset(unnamed_temp_file(reason));
    }
    if (source.fd >= 0 && coded.fd >= 0) {
      std::lock_guard lock(mutex_);
      ++holding_;
      return true;
    }
    number = errno;
    source.reset(-1);
    coded.reset(-1);
    // The pairs held when this one could not be had: a method that gives its pair back after
    // this point has made room, so the count is taken before another may give one back.
    int held = 0;
    {
      std::lock_guard lock(mutex_);
      held = holding_;
    }
    taking.unlock();
    if (!out_of_descriptors(number)) {
      if (what == "the source")
        reason = "cannot open the source: " + std::string(std::strerror(number));
      return false;
    }
    std::unique_lock lock(mutex_);
    // With no pair held, what holds the descriptors is outside the comparison; it may be gone
    // in a moment (another thread's short-lived descriptor), so the refusal waits a little.
    if (stopping() || (held == 0 && ++lone_refusals > lone_refusals_allowed)) {
      reason = "cannot open " + what + ": " + descriptor_limit_text(number);
      return false;
    }
    changed_.wait_for(lock, std::chrono::milliseconds(held == 0 ? 10 : 50),
                      [&] { return (held > 0 && holding_ < held) || stopping(); });
  }
}

void pool::give_descriptors_back() {
  {
    std::lock_guard lock(mutex_);
    --holding_;
  }
  changed_.notify_all();
}

job_outcome pool::run_job_here(CodingJob job, job_direction direction, slot& place,
                               double& seconds) {
  counter_label written, length;
  progress_model progress;
  job.read_label = &place.read;
  job.written_label = &written;
  job.progress_bar = &progress;
  job.exclusive = false;
  job.length_label = &length;
  job.window = window_;
  job.stop = request_.stop;
  const auto start = clock_type::now();
  const job_outcome outcome = run_job(job, direction);
  seconds = seconds_since(start);
  return outcome;
}

compare_row pool::measure(MethodIndex method, slot& place) {
  compare_row row;
  row.method = method;
  const method_entry& entry = method_table()[method];
  auto failed = [&row](std::string reason) {
    row.trip = round_trip::failed;
    row.reason = std::move(reason);
    row.decode_seconds.reset();
    return row;
  };
  owned_fd source, coded;
  std::string error;
  if (!take_descriptors(source, coded, error)) return failed(error);
  // Given back once the method is done with them, however it ends.
  struct giver {
    pool& owner;
    owned_fd& source;
    owned_fd& coded;
    ~giver() {
      source.reset(-1);
      coded.reset(-1);
      owner.give_descriptors_back();
    }
  } given_back{*this, source, coded};
  struct stat info {};
  if (::fstat(source.fd, &info) != 0)
    return failed("cannot read the source: " + std::string(std::strerror(errno)));

  CodingJob job;
  job.method = method;
  job.source_name = request_.source_name;
  job.dest_name = coded_name;
  job.password = request_.password;
  job.source_fd = source.fd;
  job.dest_fd = coded.fd;
  double encode_seconds = 0;
  const job_outcome encoded = run_job_here(job, job_direction::encode, place, encode_seconds);
  if (stopping()) return failed("stopped");
  if (encoded.result != job_outcome::kind::done) {
    std::string reason = failure_text(encoded, "encoder");
    // A full temporary directory: say where the coded data went and what gives it room.
    if (encoded.result == job_outcome::kind::io_failed &&
        encoded.message.find(coded_name) != std::string::npos) {
      const char* dir = std::getenv("TMPDIR");
      reason += "; the coded data goes to \"" + std::string(dir && *dir ? dir : "/tmp") +
                "\" (set TMPDIR to a directory with room, or run fewer methods at once)";
    }
    return failed(reason);
  }
  struct stat coded_info {};
  if (::fstat(coded.fd, &coded_info) != 0)
    return failed("cannot read the temporary coded file: " + std::string(std::strerror(errno)));
  row.coded_size = static_cast<std::uint64_t>(coded_info.st_size);
  row.encode_seconds = encode_seconds;
  if (request_.after_encode) request_.after_encode(entry, coded.fd, *row.coded_size);
  if (!entry.can(job_direction::decode)) {
    row.trip = round_trip::no_decoder;
    return row;
  }

  if (::lseek(coded.fd, 0, SEEK_SET) != 0)
    return failed("cannot read the temporary coded file: " + std::string(std::strerror(errno)));
  source_check check(source.fd, static_cast<std::uint64_t>(info.st_size));
  CodingJob back;
  back.method = method;
  back.source_name = coded_name;
  back.dest_name = "/dev/null";
  back.password = request_.password;
  back.source_fd = coded.fd;
  back.dest_fd = nowhere_.fd;
  back.dest_tap = [&check](std::span<const std::uint8_t> data) { check.add(data); };
  double decode_seconds = 0;
  const job_outcome decoded = run_job_here(back, job_direction::decode, place, decode_seconds);
  if (stopping()) return failed("stopped");
  if (check.stopped()) return failed(*check.verdict());
  if (decoded.result != job_outcome::kind::done) return failed(failure_text(decoded, "decoder"));
  if (auto wrong = check.verdict()) return failed(*wrong);
  row.trip = round_trip::verified;
  row.decode_seconds = decode_seconds;
  return row;
}

void pool::work(bool own_thread) {
  // The stop signals are the caller's thread's to take: its handler then never runs in the
  // middle of a job here.
  std::optional<signals_held> held;
  if (own_thread) {
    held.emplace();
    ::pthread_setname_np(::pthread_self(), "zorvak-compare");
  }
  set_lib_error_echo(false);
  coding::set_coding_threads(coding_threads_);
  for (;;) {
    slot* place = nullptr;
    MethodIndex method = -1;
    {
      std::lock_guard lock(mutex_);
      if (stopping() || next_ >= request_.methods.size()) break;
      method = request_.methods[next_++];
      running_.push_back(std::make_unique<slot>());
      place = running_.back().get();
      place->method = method;
      ++at_work_;
      tick_due_ = true;
    }
    changed_.notify_all();
    compare_row row = measure(method, *place);
    {
      std::lock_guard lock(mutex_);
      --at_work_;
      ++done_;
      if (!stopping()) finished_.push_back(std::move(row));
      std::erase_if(running_, [place](const auto& s) { return s.get() == place; });
      tick_due_ = true;
    }
    changed_.notify_all();
  }
}

compare_progress pool::progress_now() {
  compare_progress progress;
  progress.done = done_;
  progress.total = request_.methods.size();
  for (const auto& s : running_) {
    progress.running.push_back(s->method);
    progress.bytes_read += static_cast<std::uint64_t>(std::max<std::int64_t>(0, s->read.value()));
  }
  progress.seconds = seconds_since(start_);
  return progress;
}

std::vector<compare_row> pool::run() {
  std::vector<compare_row> rows;
  quiet_services quiet;
  window_ = &quiet;
  nowhere_.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (nowhere_.fd < 0) {
    const std::string reason = "cannot open /dev/null: " + std::string(std::strerror(errno));
    for (MethodIndex method : request_.methods) {
      compare_row row;
      row.method = method;
      row.reason = reason;
      rows.push_back(row);
      if (request_.row) request_.row(row);
    }
    return rows;
  }
  const std::size_t count =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max(1, request_.threads)), 1,
                              std::max<std::size_t>(1, request_.methods.size()));
  coding_threads_ = request_.coding_threads > 0
                        ? request_.coding_threads
                        : std::max(1, usable_cores() / static_cast<int>(count));
  std::vector<std::thread> threads;
  threads.reserve(count);
  // Where memory or the limit on threads runs out, the methods run on the threads there are;
  // without one, on this thread.
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back([this] { work(true); });
    } catch (const std::exception&) {
      break;
    }
  }
  if (threads.empty()) {
    work(false);
    set_lib_error_echo(true);
    rows.assign(finished_.begin(), finished_.end());
    for (const compare_row& row : rows)
      if (request_.row) request_.row(row);
    return rows;
  }

  const auto period = std::chrono::milliseconds(std::max(10, request_.tick_ms));
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait_for(lock, period, [this] { return tick_due_ || !finished_.empty(); });
    const bool all_done = done_ == request_.methods.size() || (stopping() && at_work_ == 0);
    std::deque<compare_row> ready;
    ready.swap(finished_);
    tick_due_ = false;
    const compare_progress progress = progress_now();
    lock.unlock();
    for (compare_row& row : ready) {
      if (request_.row) request_.row(row);
      rows.push_back(std::move(row));
    }
    if (request_.tick && !(all_done && stopping())) request_.tick(progress);
    lock.lock();
    if (all_done && finished_.empty()) break;
  }
  lock.unlock();
  for (std::thread& thread : threads) thread.join();
  return rows;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  // A value that rounds to nothing is 0, whichever side of it it lies: never "-0.00".
  std::string shown = text;
  if (shown[0] == '-' && shown.find_first_not_of("0.", 1) == std::string::npos) shown.erase(0, 1);
  return shown;
}

std::optional<double> rate(std::uint64_t size, const std::optional<double>& seconds) {
  if (!seconds || *seconds <= 0 || size == 0) return std::nullopt;
  return static_cast<double>(size) / mega / *seconds;
}

std::string csv_number(const std::optional<double>& value, int decimals) {
  return value ? fixed(*value, decimals) : "";
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

const char* round_trip_text(round_trip trip) {
  switch (trip) {
    case round_trip::verified:
      return "verified";
    case round_trip::no_decoder:
      return "no decoder";
    default:
      return "FAILED";
  }
}

std::string compare_password_note(const compare_report& report) {
  if (report.password) return "the throwaway password \"" + *report.password + "\"";
  return report.password_from == "file" ? "the password from -p FILE"
                                        : "the password from ZORVAK_PASSWORD";
}

std::vector<MethodIndex> comparable_methods() {
  std::vector<MethodIndex> methods;
  for (MethodIndex index = 0; index < method_count(); ++index) {
    const method_entry& entry = method_table()[index];
    if (!entry.is_heading() && entry.can(job_direction::encode)) methods.push_back(index);
  }
  return methods;
}

row_figures figures_of(const compare_report& report, const compare_row& row) {
  row_figures f;
  if (row.coded_size && report.size > 0) {
    f.ratio = static_cast<double>(*row.coded_size) / static_cast<double>(report.size);
    f.saving_percent = 100.0 * (1.0 - *f.ratio);
  }
  if (row.coded_size) f.encode_mbps = rate(report.size, row.encode_seconds);
  if (row.trip == round_trip::verified) f.decode_mbps = rate(report.size, row.decode_seconds);
  return f;
}

void sort_rows(std::vector<compare_row>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const compare_row& a, const compare_row& b) {
    if (a.coded_size.has_value() != b.coded_size.has_value()) return a.coded_size.has_value();
    if (a.coded_size && *a.coded_size != *b.coded_size) return *a.coded_size < *b.coded_size;
    return a.method < b.method;
  });
}

std::optional<std::size_t> best_row(const std::vector<compare_row>& rows) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const compare_row& row = rows[i];
    if (row.trip == round_trip::failed || !row.coded_size) continue;
    if (!best || *row.coded_size < *rows[*best].coded_size ||
        (*row.coded_size == *rows[*best].coded_size && row.method < rows[*best].method))
      best = i;
  }
  return best;
}

std::string compare_csv(const compare_report& report, const std::vector<compare_row>& rows) {
  std::string text =
      "method,alias,coded_size,ratio,saving_percent,encode_mbps,decode_mbps,round_trip,reason\n";
  for (const compare_row& row : rows) {
    const method_entry& entry = method_table()[row.method];
    const row_figures f = figures_of(report, row);
    // The password methods say what they ran with, as the table does above its rows.
    std::string reason = row.reason;
    if (reason.empty() && entry.needs_password())
      reason = "ran with " + compare_password_note(report);
    text += csv_field(entry.text) + "," + csv_field(entry.alias) + "," +
            (row.coded_size ? std::to_string(*row.coded_size) : "") + "," + csv_number(f.ratio, 4) +
            "," + csv_number(f.saving_percent, 2) + "," + csv_number(f.encode_mbps, 1) + "," +
            csv_number(f.decode_mbps, 1) + "," + round_trip_text(row.trip) + "," +
            csv_field(reason) + "\n";
  }
  return text;
}

std::vector<compare_row> compare_methods(const compare_request& request) {
  pool methods(request);
  return methods.run();
}
