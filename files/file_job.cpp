#include "files/file_job.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "files/crc32c.h"
#include "files/descriptors.h"
#include "files/naming_gate.h"
#include "files/printable.h"
#include "files/safe_output.h"
#include "files/seal.h"
#include "files/signals.h"
#include "frame/strings.h"

namespace {

constexpr std::size_t copy_block = 1 << 16;

std::string errno_text(int number) {
  return std::strerror(number);
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A pipe of the default 64 KiB makes writer and reader take turns every 64 KiB; a wider one
// lets both run. Where the system refuses, the pipe stays as it is.
void widen_pipe(int fd) {
  constexpr int pipe_size = 1 << 20;
  ::fcntl(fd, F_SETPIPE_SZ, pipe_size);
}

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
// With a limit, the relay takes exactly that many bytes from the pipe (fewer only at its end),
// so that what follows stays in the pipe; its end tells that it took them all.
int start_relay(int from, std::vector<std::uint8_t> prefix, std::string& error,
                std::int64_t limit = -1) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    error = "cannot relay standard input: " + errno_text(errno) + ".";
    return -1;
  }
  const int out = ends[1];
  // The block is allocated before the thread starts, where a lack of memory can be reported.
  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(copy_block);
  } catch (...) {
    ::close(ends[0]);
    ::close(out);
    throw;
  }
  std::thread([from, out, limit, prefix = std::move(prefix), block = std::move(buffer)]() mutable {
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
      std::int64_t left = limit;
      while (left != 0) {
        std::size_t want = block.size();
        if (left > 0) want = static_cast<std::size_t>(std::min<std::int64_t>(left, copy_block));
        const ssize_t got = ::read(from, block.data(), want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (left > 0) left -= got;
        // A job that has stopped reading no longer takes the bytes; the rest of this stream is
        // still taken from the pipe, so that what follows it is where it belongs.
        if (!send_all(block.data(), static_cast<std::size_t>(got)) && left < 0) break;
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
  // limit: the most bytes from start that belong to this side (negative: to the file's end).
  // Its block is allocated here, on the caller's thread, where running out of memory is
  // reported like any other failed allocation; the thread itself allocates nothing.
  crc_follower(int fd, std::int64_t start, std::int64_t limit = -1)
      : fd_(fd), start_(start), limit_(limit), block_(1 << 20), worker_([this] { run(); }) {}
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
    std::vector<std::uint8_t>& block = block_;
    for (;;) {
      const std::uint64_t ready = ready_.load(std::memory_order_acquire);
      const bool closing = closing_.load();
      const bool open_end = closing && to_end_.load();
      if (done_ < ready || open_end) {
        std::size_t want = block.size();
        if (!open_end)
          want = static_cast<std::size_t>(std::min<std::uint64_t>(want, ready - done_));
        if (limit_ >= 0)
          want = static_cast<std::size_t>(std::min<std::uint64_t>(
              want, static_cast<std::uint64_t>(limit_) -
                        std::min<std::uint64_t>(done_, static_cast<std::uint64_t>(limit_))));
        if (want == 0 && open_end) return;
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
  std::int64_t limit_;
  std::vector<std::uint8_t> block_;
  std::atomic<std::uint64_t> ready_{0};
  std::atomic<bool> closing_{false};
  std::atomic<bool> to_end_{false};
  std::uint64_t done_ = 0;
  std::uint32_t crc_ = 0;
  bool failed_ = false;
  std::thread worker_;
};

// The free space of the filesystem that holds fd, or -1 when it cannot be told.
std::int64_t free_space_of(int fd) {
  struct statvfs info {};
  if (::fstatvfs(fd, &info) != 0) return -1;
  const long double bytes = static_cast<long double>(info.f_bavail) * info.f_frsize;
  return bytes > static_cast<long double>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(bytes);
}

enum class sink { file, standard_output, nowhere };

// A length from a header as a stream limit, which counts in signed bytes.
std::int64_t as_limit(std::uint64_t length) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(length, INT64_MAX));
}

std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

}  // namespace

std::string method_suffix(MethodIndex method) {
  return std::string(".") + method_table()[method].alias;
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

file_kind identify_file(const std::string& path) {
  file_kind kind;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    owned_fd held(fd);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      if (auto header = read_seal_header_at(fd, 0)) {
        kind.method = header->method;
        kind.sealed = true;
        return kind;
      }
    }
  }
  kind.method = method_of_suffix(path);
  return kind;
}

struct file_job::state {
  file_job_request request;
  file_job_result result;
  bool prepared = false;
  bool encoding = true;

  // The source.
  bool from_stdin = false;
  owned_fd source_handle;
  bool source_regular = false;
  std::int64_t source_start = 0;  // offset of the first byte
  mode_t source_mode = 0666;
  struct stat source_info {};
  std::optional<seal_header> seal;
  std::vector<std::uint8_t> taken;  // bytes already read from a pipe
  std::vector<std::uint8_t> head;   // the first bytes of the coded stream, where known

  // The method.
  MethodIndex method = -1;
  const method_entry* entry = nullptr;

  // The output.
  sink where = sink::file;
  std::string output;       // the name the user gave or the suffix made
  std::string output_file;  // the file that is replaced (a link's target, when followed)
  bool direct_output = false;
  bool exists = false;

  // The job.
  std::string password;
  CodingJob job;
  counter_label unshown_read, unshown_written;  // display targets a face did not give
  progress_model unshown_progress;
  owned_fd spooled, relayed, nowhere, coded_spool, device;
  pending_output pending;
  byte_count taken_in, given_out;
  std::unique_ptr<crc_follower> source_follower, dest_follower;
  bool malformed = false;
  bool read_back = true;
  std::uint64_t out_offset = 0;  // output bytes of the sealed members before this one
  std::uint64_t in_before = 0, out_before = 0;  // whole bytes of the members before this one
  std::string& failure =
      result.failure;  // the short reason of a coding failure, for the note on the output

  int fail(int status, const std::string& message) {
    result.status = status;
    result.messages.push_back(message);
    return status;
  }
  int stopped() { return result.status = 128 + stop_signal(); }
  // A password decode's plaintext is for its owner's eyes only.
  bool owner_only() const { return !encoding && !password.empty(); }
  bool source_is_empty() const { return source_regular && source_info.st_size == source_start; }
  const std::string& name() const { return result.source_name; }

  // Stages of prepare.
  bool open_source();
  bool identify_method();
  bool name_output();
  bool check_output();
  bool check_room();
  bool check_fit();
  // Stages of run.
  bool ask_password();
  bool open_source_stream();
  bool begin_sealed_stream();
  bool open_destination();
  void follow_checksums();
  void run_engine();
  void judge_outcome();
  void read_back_checksums();
  void verify_seal();
  void write_seal_header();
  bool next_member();
  void finish_output();
  void summarise();
};

bool file_job::state::open_source() {
  const std::string& file = request.source;
  from_stdin = file == "-";
  result.source_name = from_stdin ? "standard input" : file;
  if (from_stdin) {
    source_handle.fd = STDIN_FILENO;
    if (::fstat(STDIN_FILENO, &source_info) != 0)
      return fail(1, "cannot read standard input: " + errno_text(errno) + "."), false;
    source_regular = S_ISREG(source_info.st_mode);
    if (source_regular) {
      const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
      source_start = at < 0 ? 0 : at;
    } else if (S_ISFIFO(source_info.st_mode)) {
      widen_pipe(STDIN_FILENO);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    source_mode = 0666 & ~mask;
  } else {
    // Without O_NONBLOCK a FIFO with no writer would hold the open forever.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      result.fault = file_fault::source_open;
      result.fault_path = file;
      result.fault_errno = errno;
      return fail(1, "cannot open " + quoted(file) + ": " + errno_text(errno) + "."), false;
    }
    source_handle.reset(fd);
    if (::fstat(fd, &source_info) != 0)
      return fail(1, "cannot read " + quoted(file) + ": " + errno_text(errno) + "."), false;
    if (S_ISDIR(source_info.st_mode))
      return fail(1, quoted(file) + " is a directory; " + request.advice.directory + "."), false;
    if (!S_ISREG(source_info.st_mode))
      return fail(1,
                  quoted(file) + " is not a regular file; " + request.advice.special_source + "."),
             false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    source_regular = true;
    source_mode = source_info.st_mode & 0777;
  }
  result.source_device = static_cast<std::uint64_t>(source_info.st_dev);
  result.source_inode = static_cast<std::uint64_t>(source_info.st_ino);
  return true;
}

// A sealed file is known by its header, whatever its name; else the method is the one given,
// or the one its suffix names.
bool file_job::state::identify_method() {
  method = request.method;
  if (!encoding) {
    std::vector<std::uint8_t> bytes(seal_header_size);
    bool peeked = false;  // looked at and still in the pipe
    ssize_t got;
    if (source_regular) {
      got = ::pread(source_handle.fd, bytes.data(), bytes.size(), source_start);
    } else if (peek_pipe(source_handle.fd, seal_header_size, bytes)) {
      peeked = true;
      got = static_cast<ssize_t>(bytes.size());
    } else {
      // No pipe to look into (a socket, a terminal, a device): the bytes are taken, and handed
      // on to the job with the rest.
      bytes.assign(seal_header_size, 0);
      got = read_fully(source_handle.fd, bytes.data(), bytes.size());
    }
    if (stop_signal() != 0) return stopped(), false;
    if (got < 0)
      return fail(1, "cannot read " + quoted(name()) + ": " + errno_text(errno) + "."), false;
    bytes.resize(static_cast<std::size_t>(got));
    if (has_seal_magic(bytes)) {
      if (peeked && read_fully(source_handle.fd, bytes.data(), bytes.size()) != got)
        return fail(1, "cannot read " + quoted(name()) + ": " + errno_text(errno) + "."), false;
      std::string error;
      seal = read_seal_header(bytes, error);
      if (!seal) return fail(3, quoted(name()) + " is damaged: " + error + "."), false;
      if (method >= 0 && method != seal->method) {
        if (!request.header_method_wins)
          return fail(1, quoted(name()) + " is sealed with " + method_table()[seal->method].text +
                             ", not " + method_table()[method].text +
                             "; leave out -m to use the method of its header."),
                 false;
        result.method_from_header = true;
        result.notes.push_back(quoted(name()) + " is sealed with " +
                               method_table()[seal->method].text + ": it was decoded with " +
                               method_table()[seal->method].text + ", not " +
                               method_table()[method].text + ".");
      }
      method = seal->method;
      result.sealed = true;
      if (source_regular) source_start += seal_header_size;
      // The coded stream's first bytes follow the header.
      head.resize(declared_length_bytes);
      if (source_regular) {
        const ssize_t more = ::pread(source_handle.fd, head.data(), head.size(), source_start);
        head.resize(more > 0 ? static_cast<std::size_t>(more) : 0);
      } else {
        head.clear();
      }
    } else {
      head = bytes;
      if (!source_regular && !peeked) taken = std::move(bytes);
    }
    if (method < 0 && ends_with(request.source, seal_suffix)) {
      if (bytes.empty())
        return fail(3, quoted(name()) + " is empty, so it is not a sealed file."), false;
      return fail(3, quoted(name()) +
                         " is not a sealed file, or its header is damaged: it does not begin "
                         "with the sealed container's magic number."),
             false;
    }
    if (method < 0) method = method_of_suffix(request.source);
    if (method < 0)
      return fail(1, quoted(name()) + " has no suffix that names a method and is not sealed: " +
                         request.advice.give_method + "."),
             false;
  }
  entry = find_method(method);
  if (!entry) return fail(1, string_table(string_id::no_method)), false;
  if (entry->is_heading())
    return fail(1, fill_text(string_table(string_id::heading_selected), {entry->text})), false;
  if (!entry->can(request.direction)) {
    if (!encoding && entry->no_decoder_reason == missing_decoder::irreversible)
      return fail(1, string_table(string_id::nibble_irreversible)), false;
    return fail(1, fill_text(string_table(string_id::no_routine),
                             {entry->text, encoding ? "encoder" : "decoder"})),
           false;
  }
  result.method = method;
  return true;
}

bool file_job::state::name_output() {
  const std::string& file = request.source;
  switch (request.output) {
    case output_target::nowhere:
      where = sink::nowhere;
      return true;
    case output_target::standard_output:
      where = sink::standard_output;
      result.output_name = "standard output";
      return true;
    case output_target::path:
      output = request.output_path;
      break;
    case output_target::derived:
      if (from_stdin) {
        where = sink::standard_output;
        result.output_name = "standard output";
        return true;
      }
      if (encoding) {
        output = file + (request.seal ? seal_suffix : method_suffix(method));
        break;
      }
      for (const std::string& suffix :
           {std::string(seal ? seal_suffix : ""), method_suffix(method)})
        if (!suffix.empty() && output.empty() && ends_with(file, suffix) &&
            file.size() > suffix.size() && file[file.size() - suffix.size() - 1] != '/')
          output = file.substr(0, file.size() - suffix.size());
      if (output.empty())
        return fail(1, "cannot name the output of " + quoted(name()) + ": it does not end in " +
                           method_suffix(method) + (seal ? " or .zvk" : "") + "; " +
                           request.advice.name_output + "."),
               false;
      break;
  }
  if (output.empty())
    return fail(1, "no output is named: " + request.advice.name_output + "."), false;
  where = sink::file;
  result.output_name = output;
  output_file = output;
  return true;
}

// An output that is a device, a FIFO or a socket is written as it is, like standard output:
// there is no file to replace, and moving a file over it would put a file where the device
// was. A face that cannot wait on such a file refuses it.
bool file_job::state::check_output() {
  if (where == sink::standard_output) {
    // Standard output redirected to the source itself (1<> FILE, >> FILE) would overwrite or
    // grow it as it is read.
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) &&
        out.st_dev == source_info.st_dev && out.st_ino == source_info.st_ino)
      return fail(1, fill_text(string_table(string_id::same_file), {"standard output"})), false;
    return true;
  }
  if (where != sink::file) return true;
  if (const std::string why = name_unfit(output); !why.empty()) return fail(1, why), false;
  struct stat link {};
  const bool named = ::lstat(output.c_str(), &link) == 0;
  struct stat existing {};
  const bool found = ::stat(output.c_str(), &existing) == 0;
  if (found && existing.st_dev == source_info.st_dev && existing.st_ino == source_info.st_ino)
    return fail(1, fill_text(string_table(string_id::same_file), {printable(output)})), false;
  if (found && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode)) {
    if (!request.special_output)
      return fail(1, quoted(output) +
                         " is not a regular file (a device, a FIFO or a socket), so nothing "
                         "was written to it; " +
                         request.advice.name_output + "."),
             false;
    if (encoding && request.seal)
      return fail(1, "a sealed output needs a regular file: " + quoted(output) +
                         " is a device or a pipe; " + request.advice.seal_to_device + "."),
             false;
    direct_output = true;
    // A device or a FIFO is written to only where the user named it as the output: not under
    // a name made from the source's, not a disk, not through a link.
    const bool named_by_user = request.output == output_target::path;
    if ((!named_by_user || S_ISBLK(existing.st_mode) || S_ISLNK(link.st_mode)) &&
        !request.replace) {
      result.needs_consent = true;
      result.output_is_special = true;
      return fail(1, quoted(output) + " is " +
                         (S_ISLNK(link.st_mode) ? "a symbolic link to " : std::string()) +
                         "a device, a FIFO or a socket, which would be written to; " +
                         request.advice.replace + ". Nothing was written."),
             false;
    }
    return true;
  }
  if (found && S_ISDIR(existing.st_mode))
    return fail(1, "the output " + quoted(output) + " is a directory."), false;
  if (named && S_ISLNK(link.st_mode) && request.follow_symlink) {
    if (!found)
      return fail(1, quoted(output) + " is a symbolic link to a file that does not exist; " +
                         request.advice.name_output + "."),
             false;
    char* target = ::realpath(output.c_str(), nullptr);
    if (!target)
      return fail(1, "cannot follow the link " + quoted(output) + ": " + errno_text(errno) + "."),
             false;
    output_file = target;
    std::free(target);
  }
  exists = named;
  if (exists && !request.replace) {
    result.needs_consent = true;
    return fail(1,
                quoted(output) + " exists; " + request.advice.replace + ". Nothing was written."),
           false;
  }
  return true;
}

// A raw stream that declares its length, or a sealed one, says how much it will write: an
// output that cannot hold it is refused before anything is written.
bool file_job::state::check_room() {
  if (encoding || where == sink::nowhere) return true;
  std::int64_t declared = -1;
  if (seal)
    declared = as_limit(seal->source_length);
  else
    declared = declared_length(method, head);
  if (declared <= 0) return true;
  std::int64_t room = -1;
  if (where == sink::standard_output) {
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return true;
    room = free_space_of(STDOUT_FILENO);
  } else if (!direct_output) {
    const std::string dir = directory_of(output_file);
    owned_fd held(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (held.fd < 0) return true;  // the output's creation reports what is wrong
    room = free_space_of(held.fd);
    // The old file's blocks are freed once the new one replaces it.
    struct stat old {};
    if (exists && ::stat(output_file.c_str(), &old) == 0 && S_ISREG(old.st_mode))
      room += static_cast<std::int64_t>(old.st_blocks) * 512;
  }
  if (room < 0 || declared <= room) return true;
  const std::string where_text = quoted(result.output_name);
  if (seal)
    return fail(1, quoted(name()) + " is sealed with a length of " + std::to_string(declared) +
                       " bytes, but the filesystem of " + where_text + " has only " +
                       std::to_string(room) + " bytes free. Nothing was written."),
           false;
  return fail(1, quoted(name()) + " declares that it decodes to " + std::to_string(declared) +
                     " bytes, but the filesystem of " + where_text + " has only " +
                     std::to_string(room) + " bytes free; it may not be a file of " + entry->text +
                     " at all. Nothing was written."),
         false;
}

// What the runner would refuse, told before anything is asked or written: a source longer
// than the method can record, an empty password for a source that is not empty.
bool file_job::state::check_fit() {
  if (encoding && entry->encode_limit != 0 && source_regular &&
      static_cast<std::uint64_t>(source_info.st_size - source_start) > entry->encode_limit)
    return fail(1, fill_text(
                       string_table(string_id::source_too_long),
                       {name(), std::to_string(source_info.st_size - source_start), entry->text})),
           false;
  if (entry->needs_password() && request.password_text && request.password_text->c_str()[0] == 0 &&
      !source_is_empty())
    return fail(1, fill_text(string_table(string_id::password_needed), {entry->text})), false;
  return true;
}

bool file_job::state::ask_password() {
  if (!entry->needs_password()) return true;
  if (request.password_text) {
    password = *request.password_text;
    return true;
  }
  // An empty source gives an empty output whatever the password: none is asked for.
  if (source_is_empty() && !seal) return true;
  if (!request.password) return true;  // the runner refuses an empty password
  std::string message;
  int status = 1;
  if (!request.password(*entry, password, message, status)) {
    result.status = status;
    if (!message.empty()) result.messages.push_back(message);
    return false;
  }
  return true;
}

bool file_job::state::open_source_stream() {
  if (seal) return begin_sealed_stream();
  std::string error;
  if (source_regular) {
    if (::lseek(source_handle.fd, source_start, SEEK_SET) < 0)
      return fail(1, "cannot read " + quoted(name()) + ": " + errno_text(errno) + "."), false;
    job.source_fd = source_handle.fd;
  } else if (entry->needs_file(request.direction)) {
    if (!spool(source_handle.fd, taken.data(), taken.size(), spooled, error)) {
      if (stop_signal() != 0) return stopped(), false;
      return fail(1, error), false;
    }
    job.source_fd = spooled.fd;
  } else if (!taken.empty()) {
    relayed.reset(start_relay(source_handle.fd, std::move(taken), error));
    if (relayed.fd < 0) return fail(1, error), false;
    job.source_fd = relayed.fd;
  } else {
    job.source_fd = source_handle.fd;
  }
  return true;
}

bool file_job::state::open_destination() {
  std::string error;
  const bool sealing = encoding && request.seal;
  switch (where) {
    case sink::file:
      if (direct_output) {
        // Without a reader a FIFO refuses at once instead of holding the job.
        device.reset(::open(output.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (device.fd < 0 && errno == ENXIO)
          return fail(1, "cannot write " + quoted(output) +
                             ": it is a FIFO that no process reads from; start its reader first."),
                 false;
        if (device.fd < 0)
          return fail(1, "cannot write " + quoted(output) + ": " + errno_text(errno) + "."), false;
        const int flags = ::fcntl(device.fd, F_GETFL);
        if (flags >= 0) ::fcntl(device.fd, F_SETFL, flags & ~O_NONBLOCK);
        job.dest_fd = device.fd;
        break;
      }
      if (!pending.create(output_file, output_mode(source_mode, owner_only()), error)) {
        result.fault = file_fault::dest_open;
        result.fault_path = output;
        result.fault_errno = errno;
        return fail(1, error), false;
      }
      if (sealing && ::lseek(pending.fd(), seal_header_size, SEEK_SET) < 0)
        return fail(1, "cannot write " + quoted(output) + ": " + errno_text(errno) + "."), false;
      job.dest_fd = pending.fd();
      break;
    case sink::standard_output:
      if (sealing) {
        // The header needs the lengths and checksums first: the coded stream waits in a file.
        coded_spool.reset(unnamed_temp_file(error));
        if (coded_spool.fd < 0) return fail(1, error), false;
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
      if (nowhere.fd < 0)
        return fail(1, "cannot open /dev/null: " + errno_text(errno) + "."), false;
      job.dest_fd = nowhere.fd;
      break;
  }
  return true;
}

// A sealed stream is read to its coded length and no further (another may follow it, in a file
// or a pipe), and decodes to the length its header records, not a byte more.
bool file_job::state::begin_sealed_stream() {
  job.dest_limit = as_limit(seal->source_length);
  if (source_regular) {
    job.source_limit = as_limit(seal->coded_length);
    if (::lseek(source_handle.fd, source_start, SEEK_SET) < 0)
      return fail(1, "cannot read " + quoted(name()) + ": " + errno_text(errno) + "."), false;
    job.source_fd = source_handle.fd;
    return true;
  }
  std::string error;
  relayed.reset(start_relay(source_handle.fd, {}, error, as_limit(seal->coded_length)));
  if (relayed.fd < 0) return fail(1, error), false;
  job.source_fd = relayed.fd;
  return true;
}

// Where a side is a file of ours to read back, its checksum runs on another core.
void file_job::state::follow_checksums() {
  const bool sealing = encoding && request.seal;
  const bool checking = sealing || seal.has_value();
  taken_in.checksum = given_out.checksum = checking;
  if (checking && job.source_fd == source_handle.fd && source_regular)
    source_follower = std::make_unique<crc_follower>(source_handle.fd, source_start,
                                                     seal ? as_limit(seal->coded_length) : -1);
  else if (checking && job.source_fd == spooled.fd && spooled.fd >= 0)
    source_follower = std::make_unique<crc_follower>(spooled.fd, 0);
  if (checking && where == sink::file && !direct_output)
    dest_follower = std::make_unique<crc_follower>(
        pending.fd(), (sealing ? seal_header_size : 0) + static_cast<std::int64_t>(out_offset));
  else if (checking && coded_spool.fd >= 0)
    dest_follower = std::make_unique<crc_follower>(coded_spool.fd, 0);
  if (source_follower) taken_in.checksum = false;
  if (dest_follower) given_out.checksum = false;
  job.source_tap = [this, follower = source_follower.get()](std::span<const std::uint8_t> data) {
    taken_in.add(data);
    if (follower) follower->advance(data.size());
  };
  job.dest_tap = [this, follower = dest_follower.get()](std::span<const std::uint8_t> data) {
    given_out.add(data);
    if (follower) follower->advance(data.size());
  };
}

void file_job::state::run_engine() {
  job.method = method;
  job.source_path = name();
  job.dest_path = where == sink::nowhere ? std::string("nowhere") : result.output_name;
  if (coded_spool.fd >= 0) job.dest_path = "a temporary file in " + temp_directory();
  job.password = password;
  job.report_in_boxes = false;
  job.exclusive = request.exclusive;
  job.length_label = request.length_label;
  job.window = request.window;
  job.stop = request.stop;
  const auto start = std::chrono::steady_clock::now();
  if (request.run) {
    result.outcome = request.run(job, request.direction);
  } else {
    job.read_label = request.read_label ? request.read_label : &unshown_read;
    job.written_label = request.written_label ? request.written_label : &unshown_written;
    job.progress_bar = request.progress_bar ? request.progress_bar : &unshown_progress;
    job.on_end = [this](const job_outcome& outcome) { result.outcome = outcome; };
    auto owned = std::make_unique<CodingJob>(job);
    if (encoding)
      encode_job(std::move(owned));
    else
      decode_job(std::move(owned));
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void file_job::state::judge_outcome() {
  const job_outcome& outcome = result.outcome;
  switch (outcome.result) {
    case job_outcome::kind::done:
      break;
    case job_outcome::kind::coding_failed:
      result.status = outcome.exit_code;  // lib_error has written its report
      failure = outcome.exit_code == 2 ? "out of memory" : "malformed coded input";
      break;
    case job_outcome::kind::open_failed:
      fail(outcome.exit_code ? outcome.exit_code : 1, outcome.message + " " + outcome.detail);
      break;
    case job_outcome::kind::stopped:
      fail(1, quoted(name()) + ": the job was stopped.");
      break;
    case job_outcome::kind::limit_passed:
      failure = seal ? "it decodes to more than the " + std::to_string(seal->source_length) +
                           " bytes sealed"
                     : "it decodes to more than it may";
      fail(3, quoted(name()) + " is damaged: " + failure + ".");
      break;
    default:
      fail(outcome.exit_code ? outcome.exit_code : 1, outcome.message);
      // A sealed stream for standard output waits in a temporary file first.
      if (coded_spool.fd >= 0 && outcome.result == job_outcome::kind::io_failed)
        result.messages.push_back("the sealed stream waits in " + temp_directory() +
                                  " until its header can go first: set TMPDIR to a directory "
                                  "with room.");
      break;
  }
  // A decoder that found malformed input in a sealed file is told apart from one that met a
  // sound stream it could not take: the checksum of the coded stream says which.
  malformed = outcome.result == job_outcome::kind::coding_failed && result.status == 3;
}

// Reads what the job left of its source after the decoder ended, into the count.
void file_job::state::read_back_checksums() {
  if (result.status != 0 && !malformed) return;
  if (source_follower) {
    read_back = source_follower->finish(seal.has_value(), taken_in.length, taken_in.crc);
  } else if (seal) {
    std::vector<std::uint8_t> block(copy_block);
    std::int64_t from = source_start + static_cast<std::int64_t>(taken_in.length);
    for (;;) {
      ssize_t got = source_regular ? ::pread(source_handle.fd, block.data(), block.size(), from)
                                   : ::read(job.source_fd, block.data(), block.size());
      if (got < 0 && errno == EINTR && stop_signal() == 0) continue;
      if (got < 0) {
        read_back = false;
        break;
      }
      if (got == 0) break;
      from += got;
      taken_in.add(std::span(block.data(), static_cast<std::size_t>(got)));
    }
  }
  if (dest_follower && read_back) {
    std::uint64_t length = 0;
    read_back = dest_follower->finish(false, length, given_out.crc) && length == given_out.length;
  }
}

// A sealed file is sound when the coded stream and the decoded bytes are what the header
// recorded.
void file_job::state::verify_seal() {
  if (!seal || (result.status != 0 && !malformed)) return;
  if (!read_back) {
    fail(1, "cannot read " + quoted(name()) + ": " + errno_text(errno) + ".");
  } else if (taken_in.length != seal->coded_length || taken_in.crc != seal->coded_crc) {
    failure = taken_in.length != seal->coded_length
                  ? "its coded stream holds " + std::to_string(taken_in.length) +
                        " bytes, not the " + std::to_string(seal->coded_length) + " sealed"
                  : "its coded stream does not match the sealed checksum";
    fail(3, quoted(name()) + " is damaged: " + failure + ".");
  } else if (malformed) {
    failure = "its coded stream matches the sealed checksum, yet the decoder refused it";
    fail(3, quoted(name()) + ": " + failure + ".");
  } else if (given_out.length != seal->source_length || given_out.crc != seal->source_crc) {
    failure = "the decoded bytes do not match the sealed " +
              std::string(given_out.length != seal->source_length ? "length" : "checksum") +
              (entry->needs_password() ? " (a wrong password shows this way too)" : "");
    fail(3, quoted(name()) + " is damaged: " + failure + ".");
  }
}

void file_job::state::write_seal_header() {
  const bool sealing = encoding && request.seal;
  if (result.status != 0 || !sealing) return;
  if (!read_back) {
    fail(1, "cannot read back " + quoted(result.output_name) +
                " to checksum it: " + errno_text(errno) + ".");
    return;
  }
  seal_header header;
  header.method = method;
  header.source_length = taken_in.length;
  header.source_crc = taken_in.crc;
  header.coded_length = given_out.length;
  header.coded_crc = given_out.crc;
  const auto bytes = ::write_seal_header(header);
  result.sealed = true;
  if (where == sink::file) {
    if (::pwrite(pending.fd(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
      fail(1, "cannot write " + quoted(output) + ": " + errno_text(errno) + ".");
    return;
  }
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
  if (stop_signal() != 0) {
    stopped();
    return;
  }
  if (!written) fail(1, "cannot write standard output: " + errno_text(errno) + ".");
}

// Sealed files written one after another (-c with several files) decode as one stream, in
// order: after each sealed stream, the next header, if any.
bool file_job::state::next_member() {
  if (!seal || result.status != 0) return false;
  const std::int64_t next = source_start + static_cast<std::int64_t>(seal->coded_length);
  std::vector<std::uint8_t> bytes(seal_header_size);
  // In a pipe, the relay has taken the last stream to its end: the next header is next.
  const ssize_t got = source_regular ? ::pread(source_handle.fd, bytes.data(), bytes.size(), next)
                                     : read_fully(source_handle.fd, bytes.data(), bytes.size());
  if (got == 0) return false;
  if (stop_signal() != 0) return stopped(), false;
  if (got < 0)
    return fail(1, "cannot read " + quoted(name()) + ": " + errno_text(errno) + "."), false;
  bytes.resize(static_cast<std::size_t>(got));
  std::string error;
  std::optional<seal_header> header;
  if (has_seal_magic(bytes)) header = read_seal_header(bytes, error);
  if (!header) {
    failure = "the bytes after its sealed stream at offset " +
              std::to_string(in_before + taken_in.length + seal_header_size) +
              " are not a sealed stream" + (error.empty() ? std::string() : " (" + error + ")");
    return fail(3, quoted(name()) + " is damaged: " + failure + "."), false;
  }
  in_before += taken_in.length + seal_header_size;
  out_before += given_out.length;
  out_offset += given_out.length;
  seal = header;
  source_start = next + static_cast<std::int64_t>(seal_header_size);
  if (seal->method != method) {
    method = seal->method;
    entry = find_method(method);
    result.method = method;
    if (!entry->can(job_direction::decode))
      return fail(1, fill_text(string_table(string_id::no_routine), {entry->text, "decoder"})),
             false;
    if (entry->needs_password() && password.empty() && !ask_password()) return false;
  }
  taken_in = byte_count{};
  given_out = byte_count{};
  source_follower.reset();
  dest_follower.reset();
  return begin_sealed_stream();
}

void file_job::state::finish_output() {
  // The followers read the files that are closed next.
  source_follower.reset();
  dest_follower.reset();
  if (where != sink::file || direct_output) return;
  const int status = result.status;
  const bool keep =
      status == 0 || (request.keep_partial && !encoding && (status == 2 || status == 3));
  if (!keep) {
    pending.discard();
    return;
  }
  if (request.keep_attributes && !from_stdin) {
    const timespec times[2] = {source_info.st_atim, source_info.st_mtim};
    ::futimens(pending.fd(), times);
    // The owner where we may give it (as root), else at least the group where we belong to it.
    if (::fchown(pending.fd(), source_info.st_uid, source_info.st_gid) != 0) [[maybe_unused]]
      int ignored = ::fchown(pending.fd(), static_cast<uid_t>(-1), source_info.st_gid);
  }
  pending.settle_permissions(output_mode(source_mode, owner_only()));
  if (request.naming) {
    request.naming->pass();
    if (request.stop && request.stop->load()) {
      pending.discard();
      result.outcome.result = job_outcome::kind::stopped;
      fail(1, quoted(name()) + ": the job was stopped.");
      return;
    }
  }
  std::string error;
  if (!pending.commit(request.replace, error, request.advice.replace)) {
    if (stop_signal() != 0) {
      stopped();
      return;
    }
    fail(status ? status : 1, error);
    result.output_written = pending.named();
    return;
  }
  result.output_written = true;
  if (status != 0)
    result.notes.push_back("kept what was decoded before the fault in " + quoted(output) +
                           " (--keep-partial).");
}

void file_job::state::summarise() {
  const bool sealing = encoding && request.seal;
  result.bytes_in = in_before + taken_in.length + (seal ? seal_header_size : 0);
  result.bytes_out = out_before + given_out.length + (sealing ? seal_header_size : 0);
  if (result.status == 0) {
    result.source_removable = !from_stdin && where == sink::file && !direct_output;
    return;
  }
  // After the reason, a word on what became of the output.
  if (where == sink::file && !direct_output && !result.output_written && stop_signal() == 0) {
    // The reason once: where a message has given it, the note tells only of the output.
    bool said = failure.empty();
    for (const std::string& message : result.messages)
      said = said || message.find(failure) != std::string::npos;
    std::string note = (said ? std::string() : quoted(name()) + ": " + failure + "; ") +
                       quoted(output) + " was not written";
    if (exists) note += " and the file of that name was left as it was";
    if (!encoding && !request.keep_partial && !request.advice.keep_partial.empty() &&
        result.outcome.result == job_outcome::kind::coding_failed)
      note += " (" + request.advice.keep_partial + ")";
    result.messages.push_back(note + ".");
  }
}

file_job::file_job(file_job_request request) : s_(std::make_unique<state>()) {
  s_->request = std::move(request);
  s_->encoding = s_->request.direction == job_direction::encode;
}

file_job::~file_job() = default;

bool file_job::prepare() {
  state& s = *s_;
  s.result = file_job_result{};
  s.prepared = s.open_source() && s.identify_method() && s.check_fit() && s.name_output() &&
               s.check_output() && s.check_room();
  return s.prepared;
}

void file_job::allow_replace() {
  s_->request.replace = true;
  if (s_->result.needs_consent) {
    s_->result.needs_consent = false;
    s_->result.status = 0;
    s_->result.messages.clear();
    s_->prepared = s_->direct_output || s_->check_room();
  }
}

int file_job::run() {
  state& s = *s_;
  if (!s.prepared) return s.result.status ? s.result.status : 1;
  if (!s.ask_password() || !s.open_source_stream() || !s.open_destination()) return s.result.status;
  do {
    s.follow_checksums();
    s.run_engine();
    if (stop_signal() != 0) {
      s.source_follower.reset();
      s.dest_follower.reset();
      s.pending.discard();
      return s.stopped();
    }
    s.judge_outcome();
    s.read_back_checksums();
    s.verify_seal();
    s.write_seal_header();
    if (s.result.status >= 128) return s.result.status;
  } while (s.next_member());
  s.finish_output();
  if (s.result.status >= 128) return s.result.status;
  s.summarise();
  return s.result.status;
}

const file_job_result& file_job::result() const noexcept {
  return s_->result;
}
