#include "cli/options.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Long options that have no short form.
enum long_only : int {
  opt_rm = 256,
  opt_seal,
  opt_keep_partial,
  opt_trace,
  opt_worker,
  opt_password_fd,
  opt_keep,
};

const option long_options[] = {
    {"method", required_argument, nullptr, 'm'},
    {"output", required_argument, nullptr, 'o'},
    {"stdout", no_argument, nullptr, 'c'},
    {"force", no_argument, nullptr, 'f'},
    {"keep", no_argument, nullptr, 'k'},
    {"rm", no_argument, nullptr, opt_rm},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"password-file", required_argument, nullptr, 'p'},
    {"jobs", required_argument, nullptr, 'j'},
    {"seal", no_argument, nullptr, opt_seal},
    {"keep-partial", no_argument, nullptr, opt_keep_partial},
    {"trace", required_argument, nullptr, opt_trace},
    {"help", no_argument, nullptr, 'h'},
    {"worker", no_argument, nullptr, opt_worker},
    {"password-fd", required_argument, nullptr, opt_password_fd},
    {nullptr, 0, nullptr, 0},
};
constexpr const char* short_options = ":m:o:cfkqvp:j:h";

bool resolve_method(const std::string& name, MethodIndex& method, std::string& error) {
  const MethodIndex index = method_by_name(name);
  if (index < 0 && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
      name.size() <= 2) {
    const int number = std::atoi(name.c_str());
    if (number < method_count()) method = number;
  } else {
    method = index;
  }
  if (method < 0) {
    error = "unknown method \"" + name + "\"; `zorvak-cli list` shows the methods.";
    return false;
  }
  if (method_table()[method].is_heading()) {
    error =
        "\"" + std::string(method_table()[method].text) +
        "\" is a heading of the method list, not a method; `zorvak-cli list` shows the methods.";
    method = -1;
    return false;
  }
  return true;
}

bool parse_count(const char* text, int& value) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || number < 1 || number > 1024) return false;
  value = static_cast<int>(number);
  return true;
}

std::string option_name(int code, const char* arg) {
  if (code > 0 && code < 256) return std::string("-") + static_cast<char>(code);
  return arg;
}

bool fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// Combinations that make no sense, found once every option is known.
bool check_combination(const cli_options& o, std::string& error) {
  const bool coding = o.what == cli_command::encode || o.what == cli_command::decode;
  if (o.what == cli_command::encode && o.method < 0)
    return fail(error, "encode needs a method: give -m METHOD (`zorvak-cli list` shows them).");
  if (o.files.empty()) return fail(error, "no FILE given, and standard input is a terminal.");
  if (!o.output.empty() && o.files.size() > 1)
    return fail(error, "-o names one output, but " + std::to_string(o.files.size()) +
                           " files were given; leave -o out to name each output by its suffix.");
  if (!coding && (o.to_stdout || !o.output.empty()))
    return fail(error, "test writes no output: leave out -o and -c.");
  if (o.remove_source && (o.to_stdout || !coding))
    return fail(error,
                "--rm removes a source once its output file is complete, so it does not "
                "go with -c or test.");
  if (o.seal && o.what != cli_command::encode)
    return fail(error, "--seal is for encode: decode and test recognise a sealed file by itself.");
  if (o.keep_partial && o.what != cli_command::decode)
    return fail(error, "--keep-partial is for decode.");
  if (o.trace == "-" && (o.to_stdout || o.files == std::vector<std::string>{"-"}) &&
      o.what == cli_command::encode && o.output.empty())
    return fail(error,
                "--trace - would mix the trace lines into the coded output on standard "
                "output: give a file to --trace.");
  int stdin_count = 0;
  for (const std::string& file : o.files) stdin_count += file == "-";
  if (stdin_count > 1) return fail(error, "- (standard input) may be given only once.");
  return true;
}

}  // namespace

std::string method_suffix(MethodIndex method) {
  return std::string(".") + method_table()[method].alias;
}

std::string method_names() {
  std::string names;
  for (const method_entry& entry : method_table()) {
    if (entry.is_heading()) continue;
    names += "  ";
    names += entry.alias;
    names += " (";
    names += entry.text;
    names += ")\n";
  }
  return names;
}

std::string usage_text() {
  return "Usage:\n"
         "  zorvak-cli encode -m METHOD [options] FILE...\n"
         "  zorvak-cli decode [-m METHOD] [options] FILE...\n"
         "  zorvak-cli test   [-m METHOD] [options] FILE...\n"
         "  zorvak-cli list | --help | --version | COMMAND --help\n"
         "\n"
         "Codes each FILE with one of the methods of `zorvak-cli list`. encode writes FILE.ALIAS\n"
         "(FILE.zvk with --seal); decode strips that suffix and takes the method from it (or from\n"
         "the header of a sealed file); test decodes to nowhere and says whether each file is\n"
         "sound. A FILE of - is standard input. Sources are kept unless --rm is given.\n"
         "\n"
         "  -m, --method=METHOD   list text (\"rle method 1\"), alias (rle1) or index (8)\n"
         "  -o, --output=DEST     write the output to DEST (one FILE only)\n"
         "  -c, --stdout          write to standard output\n"
         "  -f, --force           replace existing outputs; write coded data to a terminal\n"
         "      --rm              remove each source once its output is complete\n"
         "  -k, --keep            keep the sources (the default)\n"
         "  -p, --password-file=FILE\n"
         "                        the password of Add/Sub and XOR (else ZORVAK_PASSWORD, else\n"
         "                        a prompt on the terminal)\n"
         "      --seal            wrap the coded stream in a container with length and checksums\n"
         "      --keep-partial    on a decoding fault, keep what was decoded under the output "
         "name\n"
         "  -j, --jobs=N          code N files at once (default: one per core)\n"
         "      --trace=FILE      write the Huffman encoder's trace lines to FILE (- for stdout)\n"
         "  -q, --quiet           no progress line and no notes\n"
         "  -v, --verbose         one line per file: method, sizes, ratio, speed, time\n"
         "  -h, --help            this text\n"
         "\n"
         "Exit status: 0 done, 1 usage or file error, 2 out of memory, 3 malformed or damaged\n"
         "input, 128+N when ended by signal N; with several files, the highest.\n";
}

std::string command_help(cli_command command) {
  switch (command) {
    case cli_command::encode:
      return "Usage: zorvak-cli encode -m METHOD [-o DEST | -c] [-f] [--rm] [--seal] [-p FILE]\n"
             "                         [-j N] [--trace FILE] [-q | -v] FILE...\n"
             "\n"
             "Encodes each FILE to FILE.ALIAS (FILE.zvk with --seal), or to DEST with -o, or to\n"
             "standard output with -c. FILE - reads standard input and writes standard output\n"
             "unless -o is given. An output appears only once its job has succeeded; an\n"
             "existing one is replaced only with -f. See `zorvak-cli --help` for every option.\n";
    case cli_command::decode:
      return "Usage: zorvak-cli decode [-m METHOD] [-o DEST | -c] [-f] [--rm] [--keep-partial]\n"
             "                         [-p FILE] [-j N] [-q | -v] FILE...\n"
             "\n"
             "Decodes each FILE.ALIAS (or FILE.zvk) to FILE, taking the method from the suffix, "
             "or\n"
             "from the header of a sealed file. A name without a known suffix needs -m and -o or\n"
             "-c. A sealed file whose length or checksum is wrong is reported as damaged (exit 3)\n"
             "and its output removed, unless --keep-partial is given.\n";
    case cli_command::test:
      return "Usage: zorvak-cli test [-m METHOD] [-p FILE] [-j N] [-q | -v] FILE...\n"
             "\n"
             "Decodes each FILE to nowhere and prints \"FILE: OK\" or what is wrong with it. A\n"
             "sealed file is checked against its length and checksums; a raw file only decodes.\n"
             "The exit status is not 0 if any file failed.\n";
    default:
      return usage_text();
  }
}

std::optional<cli_options> parse_options(int argc, char** argv, std::string& error) {
  cli_options o;
  if (argc < 2) {
    error = "no command given.";
    return std::nullopt;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    o.what = cli_command::help;
    return o;
  }
  if (command == "--version" || command == "-V") {
    o.what = cli_command::version;
    return o;
  }
  if (command == "list") {
    if (argc > 2) {
      error = "list takes no arguments.";
      return std::nullopt;
    }
    o.what = cli_command::list;
    return o;
  }
  if (command == "encode")
    o.what = cli_command::encode;
  else if (command == "decode")
    o.what = cli_command::decode;
  else if (command == "test")
    o.what = cli_command::test;
  else {
    error = "unknown command \"" + command + "\" (the commands are encode, decode, test, list).";
    return std::nullopt;
  }

  bool method_given = false;
  optind = 1;  // argv[1] is the command: getopt starts after it
  opterr = 0;
  const int count = argc - 1;
  char** rest = argv + 1;
  int code;
  int index = 0;
  while ((code = getopt_long(count, rest, short_options, long_options, &index)) != -1) {
    const char* arg = optarg;
    switch (code) {
      case 'm':
        if (method_given) {
          error = "-m (--method) was given twice; give it once.";
          return std::nullopt;
        }
        method_given = true;
        if (!resolve_method(arg, o.method, error)) return std::nullopt;
        break;
      case 'o':
        if (std::string(arg) == "-")
          o.to_stdout = true;
        else
          o.output = arg;
        break;
      case 'c':
        o.to_stdout = true;
        break;
      case 'f':
        o.force = true;
        break;
      case 'k':
        o.remove_source = false;
        break;
      case opt_rm:
        o.remove_source = true;
        break;
      case 'q':
        o.quiet = true;
        o.verbose = false;
        break;
      case 'v':
        o.verbose = true;
        o.quiet = false;
        break;
      case 'p':
        o.password_file = arg;
        break;
      case 'j':
        if (!parse_count(arg, o.jobs)) {
          error = "-j takes a number of jobs from 1 to 1024, not \"" + std::string(arg) + "\".";
          return std::nullopt;
        }
        break;
      case opt_seal:
        o.seal = true;
        break;
      case opt_keep_partial:
        o.keep_partial = true;
        break;
      case opt_trace:
        o.trace = arg;
        break;
      case opt_worker:
        o.worker = true;
        break;
      case opt_password_fd:
        o.password_fd = std::atoi(arg);
        break;
      case 'h':
        o.help_for = o.what;
        o.what = cli_command::help;
        return o;
      case ':':
        error = "option " + option_name(optopt, rest[optind - 1]) + " needs a value.";
        return std::nullopt;
      default: {
        std::string name = optopt ? option_name(optopt, "") : std::string(rest[optind - 1]);
        error = "unknown option \"" + name + "\".";
        if (name.rfind("--password", 0) == 0)
          error +=
              " A password is never taken on the command line: use -p FILE or ZORVAK_PASSWORD.";
        return std::nullopt;
      }
    }
  }
  for (int i = optind; i < count; ++i) o.files.emplace_back(rest[i]);
  // As with gzip: no FILE reads standard input, unless that is a terminal.
  if (o.files.empty() && !::isatty(STDIN_FILENO)) o.files.emplace_back("-");
  if (o.to_stdout) o.output.clear();
  if (!check_combination(o, error)) return std::nullopt;
  return o;
}
