#include "cli/file_job.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "cli/terminal.h"
#include "files/crc32c.h"
#include "files/safe_output.h"
#include "files/seal.h"
#include "files/signals.h"
#include "frame/headless_services.h"
#include "frame/job.h"
#include "frame/password_file.h"
#include "frame/strings.h"

namespace {

constexpr const char* program = "zorvak-cli";
constexpr std::size_t copy_block = 1 << 16;
// How long a stopped job may take to notice the stop before the process ends without it.
constexpr auto stop_grace = std::chrono::seconds(2);

// The command line shows no boxes: every outcome is reported by the CLI itself.
class cli_services : public headless_services {
 public:
  // An override hides the base's other overloads of the same name, so the using declaration below
  // brings them back for callers that hold a cli_services.
  void message_box(const std::string&) override {}
  void warning_box(const std::string&) override {}
  using window_services::message_box;
};

// The window is built on the first call and made the main window exactly once, since the second
// static is initialised after the first. Later calls, from whichever thread, get the same object.
cli_services& services() {
  static cli_services window;
  static const bool installed = (set_main_window(&window), true);
  (void)installed;
  return window;
}

std::string errno_text(int number) {
  return std::strerror(number);
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct source_file {
  owned_fd handle;
  bool regular = false;
  std::int64_t start = 0;  // offset of the first byte
  mode_t mode = 0666;
  struct stat info {};
};

// A pipe of the default 64 KiB makes writer and reader take turns every 64 KiB; a wider one
// lets both run. Where the system refuses, the pipe stays as it is.
void widen_pipe(int fd) {
  constexpr int pipe_size = 1 << 20;
  ::fcntl(fd, F_SETPIPE_SZ, pipe_size);
}

bool open_source(const std::string& file, source_file& source, std::string& error) {
  if (file == "-") {
    source.handle.fd = STDIN_FILENO;
    if (::fstat(STDIN_FILENO, &source.info) != 0) {
      error = "cannot read standard input: " + errno_text(errno) + ".";
      return false;
    }
    source.regular = S_ISREG(source.info.st_mode);
    if (source.regular) {
      const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
      source.start = at < 0 ? 0 : at;
    } else if (S_ISFIFO(source.info.st_mode)) {
      widen_pipe(STDIN_FILENO);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    source.mode = 0666 & ~mask;
    return true;
  }
  // Without O_NONBLOCK a FIFO with no writer would hold the open forever.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open \"" + file + "\": " + errno_text(errno) + ".";
    return false;
  }
  source.handle.reset(fd);
  if (::fstat(fd, &source.info) != 0) {
    error = "cannot read \"" + file + "\": " + errno_text(errno) + ".";
    return false;
  }
  if (S_ISDIR(source.info.st_mode)) {
    error = "\"" + file + "\" is a directory; give the files in it.";
    return false;
  }
  if (!S_ISREG(source.info.st_mode)) {
    error = "\"" + file +
            "\" is not a regular file; to code a pipe or device, give - and "
            "redirect standard input from it.";
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  source.regular = true;
  source.mode = source.info.st_mode & 0777;
  return true;
}

// Reads up to size bytes, fewer only at the end of the input.
ssize_t read_fully(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (!wait_to_read(fd)) {
      errno = EINTR;
      return -1;
    }
    const ssize_t got = ::read(fd, data + done, size - done);
    if (got < 0 && errno == EINTR && stop_signal() == 0) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool write_fully(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR && stop_signal() == 0) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

int unnamed_temp_file(std::string& error) {
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A filesystem without unnamed files: a named one, removed at once (a signal waits until
    // the name is gone).
    std::string pattern = std::string(dir) + "/zorvak-cli.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    signals_held held;
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.data());
  }
  if (fd < 0)
    error = "cannot create a temporary file in \"" + std::string(dir) + "\": " + errno_text(errno) +
            " (set TMPDIR to a writable directory).";
  return fd;
}

// Standard input copied into an unnamed file, for the encoders that read their source twice.
bool spool(int from, const std::uint8_t* prefix, std::size_t prefix_size, owned_fd& into,
           std::string& error) {
  into.reset(unnamed_temp_file(error));
  if (into.fd < 0) return false;
  if (!write_fully(into.fd, prefix, prefix_size)) {
    error = "cannot write the temporary copy of standard input: " + errno_text(errno) + ".";
    return false;
  }
  std::vector<std::uint8_t> block(copy_block);
  for (;;) {
    const ssize_t got = read_fully(from, block.data(), block.size());
    if (stop_signal() != 0) {
      error = "stopped.";
      return false;
    }
    if (got < 0) {
      error = "cannot read standard input: " + errno_text(errno) + ".";
      return false;
    }
    if (got == 0) break;
    if (!write_fully(into.fd, block.data(), static_cast<std::size_t>(got))) {
      error = "cannot write the temporary copy of standard input: " + errno_text(errno) +
              " (set TMPDIR to a directory with room).";
      return false;
    }
  }
  ::lseek(into.fd, 0, SEEK_SET);
  return true;
}

namespace {

// The first bytes of a pipe, looked at without taking them (tee copies what the pipe holds
// into a pipe of our own): the job then reads the pipe itself, from its first byte. False
// when fd is no pipe (a socket, a terminal) or on an error.
bool peek_pipe(int fd, std::size_t size, std::vector<std::uint8_t>& head) {
  int copy[2];
  if (::pipe2(copy, O_CLOEXEC) != 0) return false;
  owned_fd copy_out(copy[0]), copy_in(copy[1]);
  head.clear();
  for (;;) {
    const ssize_t got = ::tee(fd, copy_in.fd, size, 0);
    if (got < 0 && errno == EINTR && stop_signal() == 0) continue;
    if (got < 0) return false;
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(got));
    if (got > 0 && read_fully(copy_out.fd, seen.data(), seen.size()) != got) return false;
    head = std::move(seen);
    if (got == 0 || static_cast<std::size_t>(got) >= size) return true;
    // Fewer bytes than asked for so far: the writer may still send more, or may be done.
    pollfd state{fd, POLLIN, 0};
    ::poll(&state, 1, 0);
    // Once the writer is gone, what the pipe holds is all there is.
    if ((state.revents & POLLHUP) != 0) return true;
    if (stop_signal() != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Feeds bytes already taken from a pipe, then the rest of the pipe, to a socket the job
// reads: the job sees the whole input although its first bytes were looked at. A socket, not
// a pipe, so that a job that stops reading early ends the relay without a SIGPIPE.
int start_relay(int from, std::vector<std::uint8_t> prefix, std::string& error) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    error = "cannot relay standard input: " + errno_text(errno) + ".";
    return -1;
  }
  const int out = ends[1];
  std::thread([from, out, prefix = std::move(prefix)] {
    auto send_all = [out](const std::uint8_t* data, std::size_t size) {
      while (size > 0) {
        const ssize_t put = ::send(out, data, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
      }
      return true;
    };
    if (send_all(prefix.data(), prefix.size())) {
      std::vector<std::uint8_t> block(copy_block);
      for (;;) {
        const ssize_t got = ::read(from, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || !send_all(block.data(), static_cast<std::size_t>(got))) break;
      }
    }
    ::close(out);
  }).detach();
  return ends[0];
}

// Counts and checksums one side of a job, as the taps hand its bytes over.
struct byte_count {
  std::uint64_t length = 0;
  std::uint32_t crc = 0;
  bool checksum = false;
  void add(std::span<const std::uint8_t> data) {
    length += data.size();
    if (checksum) crc = crc32c_update(crc, data);
  }
};

// Checksums a file on a core of its own, behind the job: the job's tap only moves the mark of
// how far the file is complete, and this thread reads those bytes back (from the page cache)
// and checksums them. The coding thread then pays for a counter, not for the checksum.
class crc_follower {
 public:
  crc_follower(int fd, std::int64_t start) : fd_(fd), start_(start), worker_([this] { run(); }) {}
  ~crc_follower() {
    closing_.store(true);
    if (worker_.joinable()) worker_.join();
  }
  crc_follower(const crc_follower&) = delete;
  crc_follower& operator=(const crc_follower&) = delete;

  void advance(std::uint64_t bytes) noexcept { ready_.fetch_add(bytes, std::memory_order_release); }
  // Waits until every byte up to the mark is checksummed (with to_end, every byte up to the end
  // of the file); false on a read error.
  bool finish(bool to_end, std::uint64_t& length, std::uint32_t& crc) {
    to_end_.store(to_end);
    closing_.store(true);
    if (worker_.joinable()) worker_.join();
    length = done_;
    crc = crc_;
    return !failed_;
  }

 private:
  void run() {
    std::vector<std::uint8_t> block(1 << 20);
    for (;;) {
      const std::uint64_t ready = ready_.load(std::memory_order_acquire);
      const bool closing = closing_.load();
      const bool open_end = closing && to_end_.load();
      if (done_ < ready || open_end) {
        std::size_t want = block.size();
        if (!open_end)
          want = static_cast<std::size_t>(std::min<std::uint64_t>(want, ready - done_));
        const ssize_t got =
            ::pread(fd_, block.data(), want, start_ + static_cast<std::int64_t>(done_));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          failed_ = true;
          return;
        }
        if (got == 0 && open_end) return;
        crc_ = crc32c_update(crc_, std::span(block.data(), static_cast<std::size_t>(got)));
        done_ += static_cast<std::uint64_t>(got);
        // A mark that runs ahead of what the file holds (a tap called before its write) is
        // read again on the next round.
        if (got == 0 && closing) {
          failed_ = done_ < ready;
          return;
        }
        if (got == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      if (closing) return;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  int fd_;
  std::int64_t start_;
  std::atomic<std::uint64_t> ready_{0};
  std::atomic<bool> closing_{false};
  std::atomic<bool> to_end_{false};
  std::uint64_t done_ = 0;
  std::uint32_t crc_ = 0;
  bool failed_ = false;
  std::thread worker_;
};

}  // namespace

engine_result run_engine(const CodingJob& job, job_direction direction, const std::string& name,
                         bool progress) {
  cli_services& window = services();
  CodingJob running = job;
  running.read_label = &window.read_label;
  running.written_label = &window.written_label;
  running.progress_bar = &window.progress_bar;

  auto done = std::make_shared<std::promise<job_outcome>>();
  std::future<job_outcome> ended = done->get_future();
  const auto start = std::chrono::steady_clock::now();
  window.begin_thread([&running, direction, done] {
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
          progress_line(name, window.read_label.value(), input_length.load(), seconds);
      std::fprintf(stderr, "\r%s\033[K", line.c_str());
      shown = true;
    }
  }
  window.join();
  if (shown) std::fputs("\r\033[K", stderr);
  engine_result result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.outcome = ended.get();
  return result;
}

namespace {

// Reads what the job left of its source after the decoder ended, into the count.
bool count_rest(const source_file& source, std::int64_t from, byte_count& count) {
  std::vector<std::uint8_t> block(copy_block);
  for (;;) {
    ssize_t got;
    if (source.regular)
      got = ::pread(source.handle.fd, block.data(), block.size(), from);
    else
      got = ::read(source.handle.fd, block.data(), block.size());
    if (got < 0 && errno == EINTR && stop_signal() == 0) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    from += got;
    count.add(std::span(block.data(), static_cast<std::size_t>(got)));
  }
}

// Whatever is neither encode nor decode comes out as "test", so this suits only the commands that
// code files.
std::string direction_verb(cli_command command) {
  return command == cli_command::encode   ? "encode"
         : command == cli_command::decode ? "decode"
                                          : "test";
}

// The unit changes at ten of the next one, which keeps small sizes exact: 10239 gives "10239 B",
// 10240 gives "10.0 KiB" and 10485760 gives "10.0 MiB".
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

enum class sink { file, standard_output, nowhere };

}  // namespace

// The status is passed through and not printed, so a caller can write return report(1, ...) to
// fail, or report(0, ...) for a mere note.
int report(int status, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  return status;
}

MethodIndex method_of_suffix(const std::string& name) {
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return -1;
  const std::string suffix = name.substr(dot + 1);
  MethodIndex index = 0;
  for (const method_entry& entry : method_table()) {
    if (!entry.is_heading() && suffix == entry.alias) return index;
    ++index;
  }
  return -1;
}

int code_file(const cli_options& o, const std::string& file, password_source& passwords) {
  const bool from_stdin = file == "-";
  const std::string name = from_stdin ? "standard input" : file;
  const bool encoding = o.what == cli_command::encode;
  const job_direction direction = encoding ? job_direction::encode : job_direction::decode;

  std::string error;
  source_file source;
  if (!open_source(file, source, error)) return report(1, error);

  // A sealed file is known by its header, whatever its name.
  std::optional<seal_header> seal;
  std::vector<std::uint8_t> taken;  // bytes already read from a pipe
  MethodIndex method = o.method;
  if (!encoding) {
    std::vector<std::uint8_t> head(seal_header_size);
    bool peeked = false;  // looked at and still in the pipe
    ssize_t got;
    if (source.regular) {
      got = ::pread(source.handle.fd, head.data(), head.size(), source.start);
    } else if (peek_pipe(source.handle.fd, seal_header_size, head)) {
      peeked = true;
      got = static_cast<ssize_t>(head.size());
    } else {
      got = read_fully(source.handle.fd, head.data(), head.size());
    }
    if (stop_signal() != 0) return 128 + stop_signal();
    if (got < 0) return report(1, "cannot read \"" + name + "\": " + errno_text(errno) + ".");
    head.resize(static_cast<std::size_t>(got));
    if (has_seal_magic(head)) {
      if (peeked && read_fully(source.handle.fd, head.data(), head.size()) != got)
        return report(1, "cannot read \"" + name + "\": " + errno_text(errno) + ".");
      seal = read_seal_header(head, error);
      if (!seal) return report(3, "\"" + name + "\" is damaged: " + error + ".");
      if (o.method >= 0 && o.method != seal->method)
        return report(1, "\"" + name + "\" is sealed with " + method_table()[seal->method].text +
                             ", not " + method_table()[o.method].text +
                             "; leave out -m to use the method of its header.");
      method = seal->method;
      if (source.regular) source.start += seal_header_size;
    } else if (!source.regular && !peeked) {
      taken = std::move(head);
    }
    if (method < 0) method = method_of_suffix(file);
    if (method < 0)
      return report(1, "\"" + name +
                           "\" has no suffix that names a method and is not sealed: "
                           "give -m METHOD, and -o DEST or -c.");
  }
  const method_entry& entry = method_table()[method];
  if (!entry.can(direction)) {
    if (direction == job_direction::decode &&
        entry.no_decoder_reason == missing_decoder::irreversible)
      return report(1, string_table(string_id::nibble_irreversible));
    return report(1, "the method \"" + std::string(entry.text) + "\" has no " +
                         (encoding ? "encoder" : "decoder") + ".");
  }

  // The output's name.
  sink where = sink::file;
  std::string output;
  if (o.what == cli_command::test)
    where = sink::nowhere;
  else if (o.to_stdout || (from_stdin && o.output.empty()))
    where = sink::standard_output;
  else if (!o.output.empty())
    output = o.output;
  else if (encoding)
    output = file + (o.seal ? seal_suffix : method_suffix(method));
  else {
    for (const std::string& suffix : {std::string(seal ? seal_suffix : ""), method_suffix(method)})
      if (!suffix.empty() && output.empty() && ends_with(file, suffix) &&
          file.size() > suffix.size() && file[file.size() - suffix.size() - 1] != '/')
        output = file.substr(0, file.size() - suffix.size());
    if (output.empty())
      return report(1, "cannot name the output of \"" + name + "\": it does not end in " +
                           method_suffix(method) + (seal ? " or .zvk" : "") +
                           "; give -o DEST or -c.");
  }
  const std::string shown_output = where == sink::standard_output ? "standard output" : output;

  // An output that is a device, a FIFO or a socket is written as it is, like standard output:
  // there is no file to replace, and moving a file over it would put a file where the device
  // was.
  bool direct_output = false;
  if (where == sink::file) {
    struct stat existing {};
    if (::stat(output.c_str(), &existing) == 0 && existing.st_dev == source.info.st_dev &&
        existing.st_ino == source.info.st_ino)
      return report(1, "\"" + output + "\" is the source itself; give another -o.");
    if (::stat(output.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISDIR(existing.st_mode))
      direct_output = true;
    if (direct_output && encoding && o.seal)
      return report(1, "a sealed output needs a regular file: \"" + output +
                           "\" is a device or a pipe; give -c and redirect standard output.");
    if (!direct_output && ::lstat(output.c_str(), &existing) == 0) {
      if (S_ISDIR(existing.st_mode))
        return report(1, "the output \"" + output + "\" is a directory.");
      if (!o.force)
        return report(1, "\"" + output + "\" exists; give -f to replace it. Nothing was written.");
    }
  }
  if (where == sink::standard_output && encoding && !o.force && !output_is_text(o, method) &&
      ::isatty(STDOUT_FILENO))
    return report(1,
                  "coded data is not written to a terminal: redirect standard output, or "
                  "give -f.");

  CodingJob job;
  job.method = method;
  job.source_path = name;
  job.dest_path = shown_output;
  if (entry.needs_password()) {
    int status = 0;
    if (!passwords.get(entry, encoding, job.password, status)) return status;
  }

  // The source the job reads.
  owned_fd spooled, relayed;
  if (source.regular) {
    if (::lseek(source.handle.fd, source.start, SEEK_SET) < 0)
      return report(1, "cannot read \"" + name + "\": " + errno_text(errno) + ".");
    job.source_fd = source.handle.fd;
  } else if (entry.needs_file(direction)) {
    if (!spool(source.handle.fd, taken.data(), taken.size(), spooled, error))
      return stop_signal() != 0 ? 128 + stop_signal() : report(1, error);
    job.source_fd = spooled.fd;
  } else if (!taken.empty()) {
    relayed.reset(start_relay(source.handle.fd, std::move(taken), error));
    if (relayed.fd < 0) return report(1, error);
    job.source_fd = relayed.fd;
  } else {
    job.source_fd = source.handle.fd;
  }

  // The destination the job writes.
  pending_output pending;
  owned_fd nowhere, coded_spool, device;
  const bool sealing = encoding && o.seal;
  switch (where) {
    case sink::file:
      if (direct_output) {
        // Without a reader a FIFO refuses at once instead of holding the job.
        device.reset(::open(output.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
        if (device.fd < 0)
          return report(1, "cannot write \"" + output + "\": " + errno_text(errno) + ".");
        const int flags = ::fcntl(device.fd, F_GETFL);
        if (flags >= 0) ::fcntl(device.fd, F_SETFL, flags & ~O_NONBLOCK);
        job.dest_fd = device.fd;
        break;
      }
      if (!pending.create(output, source.mode, error)) return report(1, error);
      if (sealing && ::lseek(pending.fd(), seal_header_size, SEEK_SET) < 0)
        return report(1, "cannot write \"" + output + "\": " + errno_text(errno) + ".");
      job.dest_fd = pending.fd();
      break;
    case sink::standard_output:
      if (sealing) {
        // The header needs the lengths and checksums first: the coded stream waits in a file.
        coded_spool.reset(unnamed_temp_file(error));
        if (coded_spool.fd < 0) return report(1, error);
        job.dest_fd = coded_spool.fd;
      } else {
        job.dest_fd = STDOUT_FILENO;
        struct stat out_info {};
        if (::fstat(STDOUT_FILENO, &out_info) == 0 && S_ISFIFO(out_info.st_mode))
          widen_pipe(STDOUT_FILENO);
      }
      break;
    case sink::nowhere:
      nowhere.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
      if (nowhere.fd < 0) return report(1, "cannot open /dev/null: " + errno_text(errno) + ".");
      job.dest_fd = nowhere.fd;
      break;
  }

  byte_count taken_in, given_out;
  const bool checking = sealing || seal.has_value();
  taken_in.checksum = given_out.checksum = checking;
  // Where a side is a file of ours to read back, its checksum runs on another core.
  std::unique_ptr<crc_follower> source_follower, dest_follower;
  if (checking && job.source_fd == source.handle.fd && source.regular)
    source_follower = std::make_unique<crc_follower>(source.handle.fd, source.start);
  else if (checking && job.source_fd == spooled.fd && spooled.fd >= 0)
    source_follower = std::make_unique<crc_follower>(spooled.fd, 0);
  if (checking && where == sink::file && !direct_output)
    dest_follower = std::make_unique<crc_follower>(pending.fd(), sealing ? seal_header_size : 0);
  else if (checking && coded_spool.fd >= 0)
    dest_follower = std::make_unique<crc_follower>(coded_spool.fd, 0);
  if (source_follower) taken_in.checksum = false;
  if (dest_follower) given_out.checksum = false;
  job.source_tap = [&taken_in,
                    follower = source_follower.get()](std::span<const std::uint8_t> data) {
    taken_in.add(data);
    if (follower) follower->advance(data.size());
  };
  job.dest_tap = [&given_out, follower = dest_follower.get()](std::span<const std::uint8_t> data) {
    given_out.add(data);
    if (follower) follower->advance(data.size());
  };

  const engine_result ran = run_engine(job, direction, name, !o.quiet && !o.worker);
  const job_outcome& outcome = ran.outcome;
  if (stop_signal() != 0) return 128 + stop_signal();

  int status = 0;
  std::string failure;
  switch (outcome.result) {
    case job_outcome::kind::done:
      break;
    case job_outcome::kind::coding_failed:
      status = outcome.exit_code;  // lib_error has written its report
      failure = outcome.exit_code == 2 ? "out of memory" : "malformed coded input";
      break;
    case job_outcome::kind::open_failed:
      status =
          report(outcome.exit_code ? outcome.exit_code : 1, outcome.message + " " + outcome.detail);
      break;
    case job_outcome::kind::stopped:
      status = report(1, "\"" + name + "\": the job was stopped.");
      break;
    default:
      status = report(outcome.exit_code ? outcome.exit_code : 1, outcome.message);
      break;
  }

  // A sealed file is sound when the coded stream and the decoded bytes are what the header
  // recorded.
  // A decoder that found malformed input in a sealed file is told apart from one that met a
  // sound stream it could not take: the checksum of the coded stream says which.
  const bool malformed = outcome.result == job_outcome::kind::coding_failed && status == 3;
  bool read_back = true;
  if (status == 0 || malformed) {
    // The decoded side is complete; a sealed source is checksummed to its end.
    if (source_follower)
      read_back = source_follower->finish(seal.has_value(), taken_in.length, taken_in.crc);
    else if (seal)
      read_back =
          count_rest(source, source.start + static_cast<std::int64_t>(taken_in.length), taken_in);
    if (dest_follower && read_back) {
      std::uint64_t length = 0;
      read_back = dest_follower->finish(false, length, given_out.crc) && length == given_out.length;
    }
  }
  if (seal && (status == 0 || malformed)) {
    if (!read_back) {
      status = report(1, "cannot read \"" + name + "\": " + errno_text(errno) + ".");
    } else if (taken_in.length != seal->coded_length || taken_in.crc != seal->coded_crc) {
      failure = taken_in.length != seal->coded_length
                    ? "its coded stream holds " + std::to_string(taken_in.length) +
                          " bytes, not the " + std::to_string(seal->coded_length) + " sealed"
                    : "its coded stream does not match the sealed checksum";
      status = report(3, "\"" + name + "\" is damaged: " + failure + ".");
    } else if (malformed) {
      failure = "its coded stream matches the sealed checksum, yet the decoder refused it";
      report(3, "\"" + name + "\": " + failure + ".");
    } else if (given_out.length != seal->source_length || given_out.crc != seal->source_crc) {
      failure = "the decoded bytes do not match the sealed " +
                std::string(given_out.length != seal->source_length ? "length" : "checksum") +
                (entry.needs_password() ? " (a wrong password shows this way too)" : "");
      status = report(3, "\"" + name + "\" is damaged: " + failure + ".");
    }
  }

  if (status == 0 && sealing && !read_back)
    status = report(
        1, "cannot read back \"" + shown_output + "\" to checksum it: " + errno_text(errno) + ".");
  if (status == 0 && sealing) {
    seal_header header;
    header.method = method;
    header.source_length = taken_in.length;
    header.source_crc = taken_in.crc;
    header.coded_length = given_out.length;
    header.coded_crc = given_out.crc;
    const auto bytes = write_seal_header(header);
    if (where == sink::file) {
      if (::pwrite(pending.fd(), bytes.data(), bytes.size(), 0) !=
          static_cast<ssize_t>(bytes.size()))
        status = report(1, "cannot write \"" + output + "\": " + errno_text(errno) + ".");
    } else {
      bool written = write_fully(STDOUT_FILENO, bytes.data(), bytes.size());
      ::lseek(coded_spool.fd, 0, SEEK_SET);
      std::vector<std::uint8_t> block(copy_block);
      while (written) {
        const ssize_t got = read_fully(coded_spool.fd, block.data(), block.size());
        if (got <= 0) {
          written = got == 0;
          break;
        }
        written = write_fully(STDOUT_FILENO, block.data(), static_cast<std::size_t>(got));
      }
      if (stop_signal() != 0) return 128 + stop_signal();
      if (!written) status = report(1, "cannot write standard output: " + errno_text(errno) + ".");
    }
  }

  // The followers read the files that are closed next.
  source_follower.reset();
  dest_follower.reset();
  if (where == sink::file && !direct_output) {
    const bool keep = status == 0 || (o.keep_partial && !encoding && (status == 2 || status == 3));
    if (keep) {
      if (!pending.commit(o.force, error)) {
        if (stop_signal() != 0) return 128 + stop_signal();
        return report(status ? status : 1, error);
      }
      if (status != 0)
        report(0, "kept what was decoded before the fault in \"" + output + "\" (--keep-partial).");
    } else {
      pending.discard();
    }
  }
  if (status != 0) {
    if (o.what == cli_command::test && !seal && malformed)
      report(0, "\"" + name + "\": " + failure + ".");
    // After the library's report, a word on what became of the output.
    if (o.what == cli_command::decode && !seal &&
        outcome.result == job_outcome::kind::coding_failed && where == sink::file &&
        !direct_output && !o.keep_partial)
      report(0, "\"" + name + "\": " + failure + "; \"" + output +
                    "\" was not written (--keep-partial keeps what was decoded).");
    return status;
  }

  // A source is removed only when its output is a file that now holds it.
  if (o.remove_source && !from_stdin && where == sink::file && !direct_output) {
    signals_held held;
    if (stop_signal() == 0 && ::unlink(file.c_str()) != 0)
      report(0, "note: cannot remove \"" + file + "\": " + errno_text(errno) + ".");
  }
  if (o.what == cli_command::test && !o.quiet)
    std::printf("%s: OK%s\n", name.c_str(),
                seal ? "" : " (decodes; a raw file carries no checksum)");
  if (o.verbose) {
    const std::uint64_t in = taken_in.length + (seal ? seal_header_size : 0);
    const std::uint64_t out = given_out.length + (sealing ? seal_header_size : 0);
    const double rate =
        ran.seconds > 0 ? static_cast<double>(encoding ? in : out) / 1e6 / ran.seconds : 0;
    const double ratio =
        encoding ? (in ? 100.0 * static_cast<double>(out) / static_cast<double>(in) : 0)
                 : (out ? 100.0 * static_cast<double>(in) / static_cast<double>(out) : 0);
    std::fprintf(stderr, "%s: %s %s%s, %s -> %s (%.1f%%), %.1f MB/s, %.2f s%s%s\n", name.c_str(),
                 direction_verb(o.what).c_str(), entry.text, (sealing || seal) ? " sealed" : "",
                 size_text(in).c_str(), size_text(out).c_str(), ratio, rate, ran.seconds,
                 where == sink::nowhere ? "" : " -> ",
                 where == sink::nowhere ? "" : shown_output.c_str());
  }
  return 0;
}
