#include "files/file_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "files/crc_follower.h"
#include "files/descriptors.h"
#include "files/naming_gate.h"
#include "files/pipes.h"
#include "files/printable.h"
#include "files/safe_output.h"
#include "files/seal.h"
#include "files/sealed_members.h"
#include "files/signals.h"
#include "frame/job_checks.h"
#include "frame/strings.h"

namespace {

constexpr std::size_t copy_block = 1 << 16;

std::string errno_text(int number) {
  return std::strerror(number);
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The free space of the filesystem that holds fd, or -1 when it cannot be told.
std::int64_t free_space_of(int fd) {
  struct statvfs info {};
  if (::fstatvfs(fd, &info) != 0) return -1;
  const long double bytes = static_cast<long double>(info.f_bavail) * info.f_frsize;
  return bytes > static_cast<long double>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(bytes);
}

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

namespace {

// The source, as prepare opens it.
struct job_source {
  bool from_stdin = false;
  owned_fd handle;
  bool regular = false;
  std::int64_t start = 0;  // offset of the first byte (of the coded stream, in a sealed file)
  mode_t mode = 0666;
  struct stat info {};
  std::vector<std::uint8_t> taken;  // bytes already read from a pipe
  std::vector<std::uint8_t> head;   // the first bytes of the coded stream, where known
  bool is_empty() const { return regular && info.st_size == start; }
};

// The output, as prepare names and checks it.
struct job_output {
  output_target target = output_target::nowhere;  // path, standard_output or nowhere
  std::string path;        // the file's path: the one given, or the one the suffix made
  std::string final_path;  // the file created or replaced: path, or the file a followed link names
  bool direct = false;     // a device, a FIFO or a socket, written to as it is
  bool exists = false;     // a file of its name exists (and is replaced)
};

// The streams run opens for the engine job, and what keeps them open.
struct job_streams {
  int source_fd = -1;
  std::int64_t source_limit = -1;
  int dest_fd = -1;
  std::int64_t dest_limit = -1;
  owned_fd spooled;      // standard input spooled for a method that needs a file
  owned_fd relayed;      // the relay's end, for a pipe read in part already
  owned_fd coded_spool;  // a sealed stream for standard output, until its header goes first
  owned_fd device;       // an output that is a device or a FIFO
  owned_fd null_sink;    // /dev/null, when the output goes nowhere
  pending_output pending;
};

}  // namespace

struct file_job::state {
  file_job_request request;
  file_job_result result;
  bool prepared = false;
  bool encoding = true;

  job_source source;
  MethodIndex method = -1;
  const method_entry* entry = nullptr;
  job_output output;
  job_streams streams;
  sealed_members members;  // a sealed source's header, and the streams before it
  job_checksums checksums;
  bool read_back = true;   // the checksummed sides were read back
  bool malformed = false;  // the decoder refused the coded stream of a sealed file
  std::string password;
  counter_label unshown_read, unshown_written;  // display targets a face did not give
  progress_model unshown_progress;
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
  const std::string& name() const { return result.source_name; }
  bool sealing() const { return encoding && request.seal; }
  // A file of ours that holds the output, as opposed to a stream or a device.
  bool output_is_file() const { return output.target == output_target::path && !output.direct; }

  // Stages of prepare.
  bool open_source();
  bool identify_method();
  bool name_output();
  bool show_output(output_target target);  // the output as named, for the face
  bool check_output();
  bool check_room();
  bool check_fit();
  // Stages of run.
  bool ask_password();
  bool open_source_stream();
  bool begin_sealed_stream();
  bool open_output();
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
  source.from_stdin = file == "-";
  result.source_name = source.from_stdin ? "standard input" : file;
  if (source.from_stdin) {
    source.handle.fd = STDIN_FILENO;
    if (::fstat(STDIN_FILENO, &source.info) != 0)
      return fail(1, "cannot read standard input: " + errno_text(errno) + "."), false;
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
  } else {
    // Without O_NONBLOCK a FIFO with no writer would hold the open forever.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      result.fault = file_fault::source_open;
      result.fault_errno = errno;
      return fail(1, "cannot open " + quoted(file) + ": " + errno_text(errno) + "."), false;
    }
    source.handle.reset(fd);
    if (::fstat(fd, &source.info) != 0)
      return fail(1, "cannot read " + quoted(file) + ": " + errno_text(errno) + "."), false;
    if (S_ISDIR(source.info.st_mode))
      return fail(1, quoted(file) + " is a directory; " + request.advice.directory + "."), false;
    if (!S_ISREG(source.info.st_mode))
      return fail(1,
                  quoted(file) + " is not a regular file; " + request.advice.special_source + "."),
             false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    source.regular = true;
    source.mode = source.info.st_mode & 0777;
  }
  result.source_device = static_cast<std::uint64_t>(source.info.st_dev);
  result.source_inode = static_cast<std::uint64_t>(source.info.st_ino);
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
    if (source.regular) {
      got = ::pread(source.handle.fd, bytes.data(), bytes.size(), source.start);
    } else if (peek_pipe(source.handle.fd, seal_header_size, bytes)) {
      peeked = true;
      got = static_cast<ssize_t>(bytes.size());
    } else {
      // No pipe to look into (a socket, a terminal, a device): the bytes are taken, and handed
      // on to the job with the rest.
      bytes.assign(seal_header_size, 0);
      got = read_fully(source.handle.fd, bytes.data(), bytes.size());
    }
    if (stop_signal() != 0) return stopped(), false;
    if (got < 0)
      return fail(1, "cannot read " + quoted(name()) + ": " + errno_text(errno) + "."), false;
    bytes.resize(static_cast<std::size_t>(got));
    if (has_seal_magic(bytes)) {
      if (peeked && read_fully(source.handle.fd, bytes.data(), bytes.size()) != got)
        return fail(1, "cannot read " + quoted(name()) + ": " + errno_text(errno) + "."), false;
      std::string error;
      members.header = read_seal_header(bytes, error);
      if (!members.header) return fail(3, quoted(name()) + " is damaged: " + error + "."), false;
      if (method >= 0 && method != members.header->method) {
        if (!request.header_method_wins)
          return fail(1, quoted(name()) + " is sealed with " +
                             method_table()[members.header->method].text + ", not " +
                             method_table()[method].text +
                             "; leave out -m to use the method of its header."),
                 false;
        result.method_from_header = true;
        result.notes.push_back(
            quoted(name()) + " is sealed with " + method_table()[members.header->method].text +
            ": it was decoded with " + method_table()[members.header->method].text + ", not " +
            method_table()[method].text + ".");
      }
      method = members.header->method;
      result.sealed = true;
      if (source.regular) source.start += seal_header_size;
      // The coded stream's first bytes follow the header.
      source.head.resize(declared_length_bytes);
      if (source.regular) {
        const ssize_t more =
            ::pread(source.handle.fd, source.head.data(), source.head.size(), source.start);
        source.head.resize(more > 0 ? static_cast<std::size_t>(more) : 0);
      } else {
        source.head.clear();
      }
    } else {
      source.head = bytes;
      if (!source.regular && !peeked) source.taken = std::move(bytes);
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
  job_check check = job_check::ok;
  entry = check_method(method, request.direction, check);
  if (!entry) return fail(1, check_text(check, method, request.direction, name(), 0)), false;
  result.method = method;
  return true;
}

bool file_job::state::name_output() {
  const std::string& file = request.source;
  switch (request.output) {
    case output_target::nowhere:
      return show_output(output_target::nowhere);
    case output_target::standard_output:
      return show_output(output_target::standard_output);
    case output_target::path:
      output.path = request.output_path;
      break;
    case output_target::derived:
      if (source.from_stdin) return show_output(output_target::standard_output);
      if (encoding) {
        output.path = file + (request.seal ? seal_suffix : method_suffix(method));
        break;
      }
      for (const std::string& suffix :
           {std::string(members.header ? seal_suffix : ""), method_suffix(method)})
        if (!suffix.empty() && output.path.empty() && ends_with(file, suffix) &&
            file.size() > suffix.size() && file[file.size() - suffix.size() - 1] != '/')
          output.path = file.substr(0, file.size() - suffix.size());
      if (output.path.empty())
        return fail(1, "cannot name the output of " + quoted(name()) + ": it does not end in " +
                           method_suffix(method) + (members.header ? " or .zvk" : "") + "; " +
                           request.advice.name_output + "."),
               false;
      break;
  }
  if (output.path.empty())
    return fail(1, "no output is named: " + request.advice.name_output + "."), false;
  output.final_path = output.path;
  return show_output(output_target::path);
}

bool file_job::state::show_output(output_target target) {
  output.target = target;
  result.output = target;
  result.output_path = output.path;
  result.output_name = target == output_target::standard_output ? "standard output" : output.path;
  return true;
}

// An output that is a device, a FIFO or a socket is written as it is, like standard output:
// there is no file to replace, and moving a file over it would put a file where the device
// was. A face that cannot wait on such a file refuses it.
bool file_job::state::check_output() {
  if (output.target == output_target::standard_output) {
    // Standard output redirected to the source itself (1<> FILE, >> FILE) would overwrite or
    // grow it as it is read.
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) &&
        out.st_dev == source.info.st_dev && out.st_ino == source.info.st_ino)
      return fail(1, fill_text(string_table(string_id::same_file), {"standard output"})), false;
    return true;
  }
  if (output.target != output_target::path) return true;
  if (const std::string why = name_unfit(output.path); !why.empty()) return fail(1, why), false;
  struct stat link {};
  const bool named = ::lstat(output.path.c_str(), &link) == 0;
  struct stat existing {};
  const bool found = ::stat(output.path.c_str(), &existing) == 0;
  if (found && existing.st_dev == source.info.st_dev && existing.st_ino == source.info.st_ino)
    return fail(1, fill_text(string_table(string_id::same_file), {printable(output.path)})), false;
  if (found && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode)) {
    if (!request.special_output)
      return fail(1, quoted(output.path) +
                         " is not a regular file (a device, a FIFO or a socket), so nothing "
                         "was written to it; " +
                         request.advice.name_output + "."),
             false;
    if (encoding && request.seal)
      return fail(1, "a sealed output needs a regular file: " + quoted(output.path) +
                         " is a device or a pipe; " + request.advice.seal_to_device + "."),
             false;
    output.direct = true;
    // A device or a FIFO is written to only where the user named it as the output: not under
    // a name made from the source's, not a disk, not through a link.
    const bool named_by_user = request.output == output_target::path;
    if ((!named_by_user || S_ISBLK(existing.st_mode) || S_ISLNK(link.st_mode)) &&
        !request.replace) {
      result.needs_consent = true;
      result.output_is_special = true;
      return fail(1, quoted(output.path) + " is " +
                         (S_ISLNK(link.st_mode) ? "a symbolic link to " : std::string()) +
                         "a device, a FIFO or a socket, which would be written to; " +
                         request.advice.replace + ". Nothing was written."),
             false;
    }
    return true;
  }
  if (found && S_ISDIR(existing.st_mode))
    return fail(1, "the output " + quoted(output.path) + " is a directory."), false;
  if (named && S_ISLNK(link.st_mode) && request.follow_symlink) {
    if (!found)
      return fail(1, quoted(output.path) + " is a symbolic link to a file that does not exist; " +
                         request.advice.name_output + "."),
             false;
    char* target = ::realpath(output.path.c_str(), nullptr);
    if (!target)
      return fail(1,
                  "cannot follow the link " + quoted(output.path) + ": " + errno_text(errno) + "."),
             false;
    output.final_path = target;
    std::free(target);
  }
  output.exists = named;
  if (output.exists && !request.replace) {
    result.needs_consent = true;
    return fail(1, quoted(output.path) + " exists; " + request.advice.replace +
                       ". Nothing was written."),
           false;
  }
  return true;
}

// A raw stream that declares its length, or a sealed one, says how much it will write: an
// output that cannot hold it is refused before anything is written.
bool file_job::state::check_room() {
  if (encoding || output.target == output_target::nowhere) return true;
  std::int64_t declared = -1;
  if (members.header)
    declared = as_limit(members.header->source_length);
  else
    declared = declared_length(method, source.head);
  if (declared <= 0) return true;
  std::int64_t room = -1;
  if (output.target == output_target::standard_output) {
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return true;
    room = free_space_of(STDOUT_FILENO);
  } else if (!output.direct) {
    const std::string dir = directory_of(output.final_path);
    owned_fd held(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (held.fd < 0) return true;  // the output's creation reports what is wrong
    room = free_space_of(held.fd);
    // The old file's blocks are freed once the new one replaces it.
    struct stat old {};
    if (output.exists && ::stat(output.final_path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
      room += static_cast<std::int64_t>(old.st_blocks) * 512;
  }
  if (room < 0 || declared <= room) return true;
  const std::string where_text = quoted(result.output_name);
  if (members.header)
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
  // A pipe that a method needs the length of is spooled, so only the length and the password
  // are for now; a password the face asks for later is checked when it is given.
  const std::int64_t length = source.regular ? source.info.st_size - source.start : 0;
  const source_facts facts{source.regular || source.is_empty(), length, true};
  const job_check check = check_source(*entry, request.direction, facts,
                                       request.password_text ? request.password_text->c_str() : "");
  if (check == job_check::source_too_long ||
      (check == job_check::password_needed && request.password_text))
    return fail(1, check_text(check, method, request.direction, name(), length)), false;
  return true;
}

bool file_job::state::ask_password() {
  if (!entry->needs_password()) return true;
  if (request.password_text) {
    password = *request.password_text;
    return true;
  }
  // An empty source gives an empty output whatever the password: none is asked for.
  if (source.is_empty() && !members.header) return true;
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
  if (members.header) return begin_sealed_stream();
  std::string error;
  if (source.regular) {
    if (::lseek(source.handle.fd, source.start, SEEK_SET) < 0)
      return fail(1, "cannot read " + quoted(name()) + ": " + errno_text(errno) + "."), false;
    streams.source_fd = source.handle.fd;
  } else if (entry->needs_file(request.direction)) {
    if (!spool(source.handle.fd, source.taken.data(), source.taken.size(), streams.spooled,
               error)) {
      if (stop_signal() != 0) return stopped(), false;
      return fail(1, error), false;
    }
    streams.source_fd = streams.spooled.fd;
  } else if (!source.taken.empty()) {
    streams.relayed.reset(start_relay(source.handle.fd, std::move(source.taken), error));
    if (streams.relayed.fd < 0) return fail(1, error), false;
    streams.source_fd = streams.relayed.fd;
  } else {
    streams.source_fd = source.handle.fd;
  }
  return true;
}

bool file_job::state::open_output() {
  std::string error;
  const bool sealing = encoding && request.seal;
  switch (output.target) {
    case output_target::derived:  // prepare has named it a path
    case output_target::path:
      if (output.direct) {
        // Without a reader a FIFO refuses at once instead of holding the job.
        streams.device.reset(
            ::open(output.path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (streams.device.fd < 0 && errno == ENXIO)
          return fail(1, "cannot write " + quoted(output.path) +
                             ": it is a FIFO that no process reads from; start its reader first."),
                 false;
        if (streams.device.fd < 0)
          return fail(1, "cannot write " + quoted(output.path) + ": " + errno_text(errno) + "."),
                 false;
        const int flags = ::fcntl(streams.device.fd, F_GETFL);
        if (flags >= 0) ::fcntl(streams.device.fd, F_SETFL, flags & ~O_NONBLOCK);
        streams.dest_fd = streams.device.fd;
        break;
      }
      if (!streams.pending.create(output.final_path, output_mode(source.mode, owner_only()),
                                  error)) {
        result.fault = file_fault::dest_open;
        result.fault_errno = errno;
        return fail(1, error), false;
      }
      if (sealing && ::lseek(streams.pending.fd(), seal_header_size, SEEK_SET) < 0)
        return fail(1, "cannot write " + quoted(output.path) + ": " + errno_text(errno) + "."),
               false;
      streams.dest_fd = streams.pending.fd();
      break;
    case output_target::standard_output:
      if (sealing) {
        // The header needs the lengths and checksums first: the coded stream waits in a file.
        streams.coded_spool.reset(unnamed_temp_file(error));
        if (streams.coded_spool.fd < 0) return fail(1, error), false;
        streams.dest_fd = streams.coded_spool.fd;
      } else {
        streams.dest_fd = STDOUT_FILENO;
        struct stat out_info {};
        if (::fstat(STDOUT_FILENO, &out_info) == 0 && S_ISFIFO(out_info.st_mode))
          widen_pipe(STDOUT_FILENO);
      }
      break;
    case output_target::nowhere:
      streams.null_sink.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
      if (streams.null_sink.fd < 0)
        return fail(1, "cannot open /dev/null: " + errno_text(errno) + "."), false;
      streams.dest_fd = streams.null_sink.fd;
      break;
  }
  return true;
}

// A sealed stream is read to its coded length and no further (another may follow it, in a file
// or a pipe), and decodes to the length its header records, not a byte more.
bool file_job::state::begin_sealed_stream() {
  streams.dest_limit = as_limit(members.header->source_length);
  if (source.regular) {
    streams.source_limit = as_limit(members.header->coded_length);
    if (::lseek(source.handle.fd, source.start, SEEK_SET) < 0)
      return fail(1, "cannot read " + quoted(name()) + ": " + errno_text(errno) + "."), false;
    streams.source_fd = source.handle.fd;
    return true;
  }
  std::string error;
  streams.relayed.reset(
      start_relay(source.handle.fd, {}, error, as_limit(members.header->coded_length)));
  if (streams.relayed.fd < 0) return fail(1, error), false;
  streams.source_fd = streams.relayed.fd;
  return true;
}

// Where a side is a file of ours to read back, its checksum runs on another core.
void file_job::state::follow_checksums() {
  const bool checking = sealing() || members.header.has_value();
  job_checksums::file_side source_file, dest_file;
  if (streams.source_fd == source.handle.fd && source.regular)
    source_file = {source.handle.fd, source.start,
                   members.header ? as_limit(members.header->coded_length) : -1};
  else if (streams.source_fd == streams.spooled.fd && streams.spooled.fd >= 0)
    source_file = {streams.spooled.fd, 0, -1};
  if (output_is_file())
    dest_file = {
        streams.pending.fd(),
        static_cast<std::int64_t>((sealing() ? seal_header_size : 0) + members.decoded_before), -1};
  else if (streams.coded_spool.fd >= 0)
    dest_file = {streams.coded_spool.fd, 0, -1};
  checksums.start(checking, source_file, dest_file);
}

// The one place that makes the engine's job: everything the stages have opened and decided,
// handed over, then run on this thread or by the face's run.
void file_job::state::run_engine() {
  CodingJob job;
  job.method = method;
  // The job is given descriptors: it opens no path, and shows these names in its messages.
  job.source_name = name();
  if (streams.coded_spool.fd >= 0)
    job.dest_name = "a temporary file in " + temp_directory();
  else if (output.target == output_target::nowhere)
    job.dest_name = "nowhere";
  else
    job.dest_name = result.output_name;
  job.source_fd = streams.source_fd;
  job.dest_fd = streams.dest_fd;
  job.source_limit = streams.source_limit;
  job.dest_limit = streams.dest_limit;
  job.source_tap = checksums.source_tap();
  job.dest_tap = checksums.dest_tap();
  job.password = password;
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
    result.outcome = run_job(job, request.direction);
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
      failure = members.header ? "it decodes to more than the " +
                                     std::to_string(members.header->source_length) + " bytes sealed"
                               : "it decodes to more than it may";
      fail(3, quoted(name()) + " is damaged: " + failure + ".");
      break;
    default:
      fail(outcome.exit_code ? outcome.exit_code : 1, outcome.message);
      // A sealed stream for standard output waits in a temporary file first.
      if (streams.coded_spool.fd >= 0 && outcome.result == job_outcome::kind::io_failed)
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
  const std::int64_t rest_at =
      source.regular ? source.start + static_cast<std::int64_t>(checksums.source().length) : -1;
  read_back = checksums.finish(members.header.has_value(),
                               source.regular ? source.handle.fd : streams.source_fd, rest_at);
}

// A sealed file is sound when the coded stream and the decoded bytes are what the header
// recorded.
void file_job::state::verify_seal() {
  if (!members.header || (result.status != 0 && !malformed)) return;
  if (!read_back) {
    fail(1, "cannot read " + quoted(name()) + ": " + errno_text(errno) + ".");
  } else if (checksums.source().length != members.header->coded_length ||
             checksums.source().crc != members.header->coded_crc) {
    failure = checksums.source().length != members.header->coded_length
                  ? "its coded stream holds " + std::to_string(checksums.source().length) +
                        " bytes, not the " + std::to_string(members.header->coded_length) +
                        " sealed"
                  : "its coded stream does not match the sealed checksum";
    fail(3, quoted(name()) + " is damaged: " + failure + ".");
  } else if (malformed) {
    failure = "its coded stream matches the sealed checksum, yet the decoder refused it";
    fail(3, quoted(name()) + ": " + failure + ".");
  } else if (checksums.dest().length != members.header->source_length ||
             checksums.dest().crc != members.header->source_crc) {
    failure = "the decoded bytes do not match the sealed " +
              std::string(checksums.dest().length != members.header->source_length ? "length"
                                                                                   : "checksum") +
              (entry->needs_password() ? " (a wrong password shows this way too)" : "");
    fail(3, quoted(name()) + " is damaged: " + failure + ".");
  }
}

void file_job::state::write_seal_header() {
  if (result.status != 0 || !sealing()) return;
  if (!read_back) {
    fail(1, "cannot read back " + quoted(result.output_name) +
                " to checksum it: " + errno_text(errno) + ".");
    return;
  }
  seal_header header;
  header.method = method;
  header.source_length = checksums.source().length;
  header.source_crc = checksums.source().crc;
  header.coded_length = checksums.dest().length;
  header.coded_crc = checksums.dest().crc;
  const auto bytes = ::write_seal_header(header);
  result.sealed = true;
  if (output.target == output_target::path) {
    if (::pwrite(streams.pending.fd(), bytes.data(), bytes.size(), 0) !=
        static_cast<ssize_t>(bytes.size()))
      fail(1, "cannot write " + quoted(output.path) + ": " + errno_text(errno) + ".");
    return;
  }
  bool written = write_fully(STDOUT_FILENO, bytes.data(), bytes.size());
  ::lseek(streams.coded_spool.fd, 0, SEEK_SET);
  std::vector<std::uint8_t> block(copy_block);
  while (written) {
    const ssize_t got = read_fully(streams.coded_spool.fd, block.data(), block.size());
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

// After each sealed stream, the next one that follows it in the source, if any.
bool file_job::state::next_member() {
  if (!members.header || result.status != 0) return false;
  switch (members.advance(source.handle.fd, source.regular, source.start, checksums.source().length,
                          checksums.dest().length, failure)) {
    case sealed_members::step::end:
      return false;
    case sealed_members::step::stopped:
      return stopped(), false;
    case sealed_members::step::read_failed:
      return fail(1, "cannot read " + quoted(name()) + ": " + errno_text(errno) + "."), false;
    case sealed_members::step::damaged:
      return fail(3, quoted(name()) + " is damaged: " + failure + "."), false;
    case sealed_members::step::next:
      break;
  }
  if (members.header->method != method) {
    method = members.header->method;
    result.method = method;
    job_check check = job_check::ok;
    entry = check_method(method, job_direction::decode, check);
    if (!entry) return fail(1, check_text(check, method, job_direction::decode, name(), 0)), false;
    if (entry->needs_password() && password.empty() && !ask_password()) return false;
  }
  checksums.clear();
  return begin_sealed_stream();
}

void file_job::state::finish_output() {
  // The followers read the files that are closed next.
  checksums.stop();
  if (!output_is_file()) return;
  const int status = result.status;
  const bool keep =
      status == 0 || (request.keep_partial && !encoding && (status == 2 || status == 3));
  if (!keep) {
    streams.pending.discard();
    return;
  }
  if (request.keep_attributes && !source.from_stdin) {
    const timespec times[2] = {source.info.st_atim, source.info.st_mtim};
    ::futimens(streams.pending.fd(), times);
    // The owner where we may give it (as root), else at least the group where we belong to it.
    if (::fchown(streams.pending.fd(), source.info.st_uid, source.info.st_gid) != 0)
        [[maybe_unused]]
      int ignored = ::fchown(streams.pending.fd(), static_cast<uid_t>(-1), source.info.st_gid);
  }
  streams.pending.settle_permissions(output_mode(source.mode, owner_only()));
  if (request.naming) {
    request.naming->pass();
    if (request.stop && request.stop->load()) {
      streams.pending.discard();
      result.outcome.result = job_outcome::kind::stopped;
      fail(1, quoted(name()) + ": the job was stopped.");
      return;
    }
  }
  std::string error;
  if (!streams.pending.commit(request.replace, error, request.advice.replace)) {
    if (stop_signal() != 0) {
      stopped();
      return;
    }
    fail(status ? status : 1, error);
    result.output_written = streams.pending.named();
    return;
  }
  result.output_written = true;
  if (status != 0)
    result.notes.push_back("kept what was decoded before the fault in " + quoted(output.path) +
                           " (--keep-partial).");
}

void file_job::state::summarise() {
  result.bytes_in =
      members.coded_before + checksums.source().length + (members.header ? seal_header_size : 0);
  result.bytes_out =
      members.decoded_before + checksums.dest().length + (sealing() ? seal_header_size : 0);
  if (result.status == 0) {
    result.source_removable = !source.from_stdin && output_is_file();
    return;
  }
  // After the reason, a word on what became of the output.
  if (output_is_file() && !result.output_written && stop_signal() == 0) {
    // The reason once: where a message has given it, the note tells only of the output.
    bool said = failure.empty();
    for (const std::string& message : result.messages)
      said = said || message.find(failure) != std::string::npos;
    std::string note = (said ? std::string() : quoted(name()) + ": " + failure + "; ") +
                       quoted(output.path) + " was not written";
    if (output.exists) note += " and the file of that name was left as it was";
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
    s_->prepared = s_->output.direct || s_->check_room();
  }
}

int file_job::run() {
  state& s = *s_;
  if (!s.prepared) return s.result.status ? s.result.status : 1;
  if (!s.ask_password() || !s.open_source_stream() || !s.open_output()) return s.result.status;
  do {
    s.follow_checksums();
    s.run_engine();
    if (stop_signal() != 0) {
      s.checksums.stop();
      s.streams.pending.discard();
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
