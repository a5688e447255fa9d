// zorvak-cli: the command-line face of the engine. Sources as arguments, outputs named by
// suffix, pipes, batches, outputs that appear only once complete, and a sealed container
// that notices damage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "cli/batch.h"
#include "cli/code_file.h"
#include "cli/compare.h"
#include "cli/identify.h"
#include "cli/list.h"
#include "cli/options.h"
#include "cli/passwords.h"
#include "cli/terminal.h"
#include "cli/trace.h"
#include "files/printable.h"
#include "files/signals.h"
#include "frame/job.h"

namespace {

constexpr const char* program = "zorvak-cli";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, message.c_str(),
               program);
  return 1;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The command line before sources became positional was "encode -m M SOURCE DEST". Such a
// call now names two sources; where the second is plainly meant as the output, say so.
bool looks_like_two_path_form(const cli_options& o) {
  if (o.what == cli_command::test || o.files.size() != 2 || o.to_stdout || !o.output.empty())
    return false;
  const std::string& first = o.files[0];
  const std::string& second = o.files[1];
  return first != "-" && second != "-" && exists(first) && !exists(second);
}

// Standard output may fail at its end (a full disk, /dev/full): what was to be shown there is
// then lost, and the exit status says so.
int check_standard_output(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "%s: cannot write standard output: %s.\n", program,
               std::strerror(errno ? errno : EIO));
  return status > 1 ? status : 1;
}

int run(int argc, char** argv) {
  // The password in the environment is in this process's memory from its first instruction.
  if (std::getenv("ZORVAK_PASSWORD")) keep_out_of_core_dumps();
  set_signal_tidying(restore_terminal_after_signal);
  install_stop_handlers();
  std::string error;
  auto options = parse_options(argc, argv, error);
  if (!options) return usage_error(error);
  const cli_options& o = *options;
  switch (o.what) {
    case cli_command::help:
      std::fputs((o.help_for ? command_help(*o.help_for) : usage_text()).c_str(), stdout);
      return 0;
    case cli_command::version:
      std::puts("zorvak-cli " ZORVAK_VERSION " (Tarnel 2.0)");
      return 0;
    case cli_command::list:
      if (!o.files.empty()) return check_standard_output(list_files(o));
      print_methods(o);
      return check_standard_output(0);
    default:
      break;
  }
  if (o.what == cli_command::identify) return check_standard_output(identify_files(o));
  if (looks_like_two_path_form(o)) {
    const std::string method =
        o.method >= 0 ? std::string(" -m ") + method_table()[o.method].alias : "";
    return usage_error(quoted(o.files[1]) +
                       " does not exist. Every FILE is a source now; to name "
                       "the output, write: zorvak-cli " +
                       (o.what == cli_command::encode ? "encode" : "decode") + method + " -o " +
                       printable(o.files[1]) + " " + printable(o.files[0]));
  }
  if (!set_up_trace(o)) return 1;
  if (o.what == cli_command::compare) {
    // compare checks every write of its report itself.
    return compare_methods(o);
  }
  const int status = finish_trace(code_files(o));
  return check_standard_output(status);
}

}  // namespace

namespace {

// Holds a closed standard descriptor's number with /dev/null, so that no file opened later
// takes it; the command line then refuses to use it (standard_output_closed).
void mark_closed_standard_descriptor(int fd) {
  const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (held >= 0 && held != fd) {
    ::dup2(held, fd);
    ::close(held);
  }
  if (fd == STDOUT_FILENO) set_standard_output_closed();
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard descriptor would be taken by the first file opened, and what was meant
  // for standard output would land in it: each is held by a stand-in whose writes fail.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) mark_closed_standard_descriptor(fd);
  // Low memory must end with a message and exit 2, never an abort: an allocation of ours or
  // the start of the worker thread may fail.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr,
                 "%s: out of memory; the file being coded was left as it was. Free some "
                 "memory or raise the limit (ulimit -v) and try again.\n",
                 program);
  } catch (const std::system_error& error) {
    std::fprintf(stderr,
                 "%s: cannot start the job (%s); its output was not written. Free some "
                 "memory or raise the limits (ulimit -v, ulimit -u) and try again.\n",
                 program, error.what());
  }
  return 2;
}
