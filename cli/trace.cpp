/*
 * Sends trace lines through a stdio stream whose write and close callbacks are defined here, so
 * the file is opened at the first flush and not at setup. set_up_trace() checks the path against
 * the command's sources and outputs, then hands the stream to the Huffman encoder. finish_trace()
 * must follow the last trace line: it closes the stream and turns a recorded error into the exit
 * status. The callbacks share one global record, so a process has one trace file.
 */
#include "cli/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "codecs/statistical/huffman.h"
#include "files/file_job.h"
#include "files/printable.h"
#include "files/seal.h"

namespace {

constexpr const char* program = "zorvak-cli";

// The trace file, opened at its first write.
struct trace_file {
  std::string path;
  int flags = 0;
  int fd = -1;
  int error = 0;  // errno of the first failed open or write
  std::FILE* stream = nullptr;
};

trace_file trace;
// Kept apart from trace.stream, so that finish_trace() does not close stdout.
bool trace_to_stdout = false;

bool open_trace() {
  if (trace.fd >= 0) return true;
  // A failed open is not tried again, and its errno stays for the final message.
  if (trace.error != 0) return false;
  // O_NOFOLLOW: a symbolic link planted under the name after the checks is refused, not
  // followed. O_NONBLOCK: a FIFO without a reader refuses at once instead of holding the job.
  const int fd = ::open(trace.path.c_str(),
                        trace.flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    trace.error = errno;
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Only the open had to be non-blocking; later writes to a full FIFO wait instead of failing with
  // EAGAIN.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  trace.fd = fd;
  return true;
}

// Repeats after a short write: if 300 of 1000 bytes go out, the next round offers the other 700.
ssize_t write_trace(void*, const char* data, std::size_t size) {
  if (!open_trace()) return -1;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(trace.fd, data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that returns 0 sets no errno, so EIO is recorded for it.
      if (trace.error == 0) trace.error = put < 0 ? errno : EIO;
      return -1;
    }
    done += static_cast<std::size_t>(put);
  }
  return static_cast<ssize_t>(size);
}

// Reports success even when close fails, because finish_trace() judges by trace.error. Without a
// trace line there is no descriptor to close.
int close_trace(void*) {
  if (trace.fd >= 0 && ::close(trace.fd) != 0 && trace.error == 0) trace.error = errno;
  trace.fd = -1;
  return 0;
}

bool refuse(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, message.c_str(),
               program);
  return false;
}

// Device and inode also match another spelling or a hard link, as with "a" and "./a". A path that
// stat cannot reach matches nothing.
bool same_file(const struct stat& a, const std::string& path) {
  struct stat b {};
  return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The outputs the command will write, by the rule encode names them.
std::vector<std::string> outputs_of(const cli_options& o) {
  std::vector<std::string> outputs;
  if (o.to_stdout) return outputs;
  if (!o.output.empty()) return {o.output};
  for (const std::string& file : o.files)
    if (file != "-") outputs.push_back(file + (o.seal ? seal_suffix : method_suffix(o.method)));
  return outputs;
}

// What makes FILE no place for trace lines, or an empty text.
std::string trace_refusal(const cli_options& o) {
  const std::string shown = quoted(o.trace);
  struct stat info {};
  // lstat describes a symbolic link itself, which the link test below depends on.
  const bool exists = ::lstat(o.trace.c_str(), &info) == 0;
  for (const std::string& file : o.files)
    if (file == o.trace || (exists && file != "-" && same_file(info, file)))
      return "the trace file " + shown + " is a source of this command; give --trace another file.";
  // An output may not exist yet, so names are compared as well as inodes.
  for (const std::string& output : outputs_of(o))
    if (output == o.trace || (exists && same_file(info, output)))
      return "the trace file " + shown +
             " is where the coded output goes; give --trace another file.";
  if (!exists) return {};
  // Tested before the force option, so -f does not permit a link.
  if (S_ISLNK(info.st_mode))
    return "the trace file " + shown +
           " is a symbolic link, which trace lines are not written through; give the file "
           "itself.";
  if (S_ISDIR(info.st_mode)) return "the trace file " + shown + " is a directory.";
  if (!o.force)
    return "the trace file " + shown + " exists; give -f to replace it, or another file.";
  return {};
}

}  // namespace

bool set_up_trace(const cli_options& o) {
  if (o.trace.empty()) {
    set_huffman_trace_output(nullptr);
    return true;
  }
  if (o.trace == "-") {
    set_huffman_trace_output(stdout);
    trace_to_stdout = true;
    return true;
  }
  if (const std::string refusal = trace_refusal(o); !refusal.empty()) return refuse(refusal);
  // O_EXCL makes the late open fail if the file has appeared since the check; with -f, O_TRUNC
  // empties it instead.
  trace.flags = O_WRONLY | O_CREAT | (o.force ? O_TRUNC : O_EXCL);
  trace.path = o.trace;
  cookie_io_functions_t calls{};
  calls.write = write_trace;
  calls.close = close_trace;
  trace.stream = ::fopencookie(nullptr, "w", calls);
  if (!trace.stream) {
    std::fprintf(stderr, "%s: cannot set up the trace file \"%s\": %s.\n", program,
                 printable(o.trace).c_str(), std::strerror(errno));
    return false;
  }
  set_huffman_trace_output(trace.stream);
  return true;
}

std::FILE* trace_sink() noexcept {
  return trace_to_stdout ? stdout : trace.stream;
}

int finish_trace(int status) {
  if (!trace.stream) return status;
  // Detached first, so that the encoder does not keep a closed stream.
  set_huffman_trace_output(nullptr);
  // Flushes the buffered lines through write_trace(), which may open the file only now, so
  // trace.error is not final before this.
  std::fclose(trace.stream);
  trace.stream = nullptr;
  if (trace.error == 0) return status;
  const std::string why = trace.error == EEXIST  ? "it appeared while the job ran (give -f to "
                                                   "replace it)"
                          : trace.error == ELOOP ? "it is a symbolic link"
                                                 : std::strerror(trace.error);
  std::fprintf(stderr, "%s: cannot write the trace file \"%s\": %s.\n", program,
               printable(trace.path).c_str(), why.c_str());
  // A worse status is kept: 0 becomes 1, while 2 stays 2.
  return std::max(status, 1);
}
