// zorvak-cli: the command-line face of the engine. Sources as arguments, outputs named by
// suffix, pipes, batches, outputs that appear only once complete, and a sealed container
// that notices damage.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "cli/batch.h"
#include "cli/compare.h"
#include "cli/options.h"
#include "cli/terminal.h"
#include "codecs/statistical/huffman.h"
#include "files/signals.h"
#include "frame/job.h"

namespace {

constexpr const char* program = "zorvak-cli";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, message.c_str(),
               program);
  return 1;
}

void print_list() {
  std::printf("%5s  %-18s %-8s %-7s %-7s %s\n", "index", "method", "alias", "encode", "decode",
              "password");
  MethodIndex index = 0;
  for (const method_entry& entry : method_table()) {
    if (entry.is_heading())
      std::printf("%5d  %-18s\n", index, entry.text);
    else
      std::printf("%5d  %-18s %-8s %-7s %-7s %s\n", index, entry.text, entry.alias,
                  entry.can(job_direction::encode) ? "yes" : "no",
                  entry.can(job_direction::decode) ? "yes" : "no",
                  entry.needs_password() ? "yes" : "no");
    ++index;
  }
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

// Where the Huffman encoder's trace lines go: nowhere unless --trace names a file.
bool set_up_trace(const cli_options& o) {
  if (o.trace.empty()) {
    set_huffman_trace_output(nullptr);
    return true;
  }
  if (o.trace == "-") {
    set_huffman_trace_output(stdout);
    return true;
  }
  // Workers of a batch add to the file that their parent started.
  std::FILE* sink = std::fopen(o.trace.c_str(), o.worker ? "ae" : "we");
  if (!sink) {
    std::fprintf(stderr, "%s: cannot open the trace file \"%s\": %s.\n", program, o.trace.c_str(),
                 std::strerror(errno));
    return false;
  }
  set_huffman_trace_output(sink);
  return true;
}

int run(int argc, char** argv) {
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
      print_list();
      return 0;
    default:
      break;
  }
  if (looks_like_two_path_form(o)) {
    const std::string method =
        o.method >= 0 ? std::string(" -m ") + method_table()[o.method].alias : "";
    return usage_error("\"" + o.files[1] +
                       "\" does not exist. Every FILE is a source now; to name "
                       "the output, write: zorvak-cli " +
                       (o.what == cli_command::encode ? "encode" : "decode") + method + " -o " +
                       o.files[1] + " " + o.files[0]);
  }
  if (!set_up_trace(o)) return 1;
  if (o.what == cli_command::compare) {
    const int status = o.worker ? compare_worker(o) : compare_methods(o);
    std::fflush(stdout);
    return status;
  }
  const int status = code_files(o);
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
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
