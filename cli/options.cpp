/*
 * Turns the words of a command line into one cli_options value, or into an error message and an
 * empty optional. The first word decides the path: a command word, the short form without one, or
 * list, which has its own small reader that bypasses getopt. On the getopt path a loop records
 * each option as it comes. Only afterwards are the missing FILE, the default method and the
 * combinations settled, since these depend on options that may come in any order. getopt's
 * process-wide variables carry the position between calls, and the help texts are fixed strings
 * kept beside the parser.
 */
#include "cli/options.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "files/printable.h"

namespace {

// Long options that have no short form.
enum long_only : int {
  // Numbering starts above every character code, so a value returned by getopt_long is either a
  // short letter or one of these, never both. option_name relies on the same border at 256.
  opt_rm = 256,
  opt_seal,
  opt_keep_partial,
  opt_trace,
  opt_keep,
  opt_format,
  opt_password,
  opt_best,
  opt_fast,
};

// Where a short letter exists the last field repeats it, so both spellings reach the same case in
// parse_options. The null third field makes getopt_long return that code instead of storing it
// somewhere, and the row of zeros must stay last because it ends the table.
const option long_options[] = {
    {"method", required_argument, nullptr, 'm'},
    {"output", required_argument, nullptr, 'o'},
    {"stdout", no_argument, nullptr, 'c'},
    {"to-stdout", no_argument, nullptr, 'c'},
    // The short form's operations, as compressors name them.
    {"decompress", no_argument, nullptr, 'd'},
    {"uncompress", no_argument, nullptr, 'd'},
    {"compress", no_argument, nullptr, 'z'},
    {"test", no_argument, nullptr, 't'},
    {"list", no_argument, nullptr, 'l'},
    {"version", no_argument, nullptr, 'V'},
    // Levels: accepted and ignored, as none of the methods has one.
    {"best", no_argument, nullptr, opt_best},
    {"fast", optional_argument, nullptr, opt_fast},
    {"force", no_argument, nullptr, 'f'},
    {"keep", no_argument, nullptr, 'k'},
    {"rm", no_argument, nullptr, opt_rm},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"password-file", required_argument, nullptr, 'p'},
    {"jobs", required_argument, nullptr, 'j'},
    {"threads", required_argument, nullptr, 'T'},
    {"seal", no_argument, nullptr, opt_seal},
    {"keep-partial", no_argument, nullptr, opt_keep_partial},
    // Optional only in getopt's sense: the value must be glued (--trace=FILE), so that the
    // next word, a source perhaps, is never taken for the file to write.
    {"trace", optional_argument, nullptr, opt_trace},
    {"help", no_argument, nullptr, 'h'},
    {"format", required_argument, nullptr, opt_format},
    {"recursive", no_argument, nullptr, 'r'},
    // Never taken: named so that --password=... is not read as an abbreviation of
    // --password-file, with the password taken for a file's name.
    {"password", optional_argument, nullptr, opt_password},
    {nullptr, 0, nullptr, 0},
};
// The leading colon makes getopt return ':' for a missing value, apart from the '?' of an unknown
// option; parse_options has a message for each. A colon after a letter means that it takes a
// value. The digits are options of their own, so -9 is not taken for a FILE.
constexpr const char* short_options = ":m:o:cfkqvrp:j:T:hdztlV123456789";

// Looks the text up as a name first and tries it as an index only when that fails and it is one or
// two digits. An index past the end leaves method untouched, so the caller must pass a negative
// one for the check below to catch it; parse_options refuses a second -m, which keeps that true.
bool resolve_method(const std::string& name, MethodIndex& method, std::string& error) {
  const MethodIndex index = method_by_name(name);
  if (index < 0 && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
      name.size() <= 2) {
    // At most two digits get here, so atoi cannot overflow. "08" is read as decimal 8.
    const int number = std::atoi(name.c_str());
    if (number < method_count()) method = number;
  } else {
    // This may still be negative, for instance for "foo" or "123" when no method is so named; the
    // next check turns that into the error.
    method = index;
  }
  if (method < 0) {
    error = "unknown method " + quoted(name) + "; `zorvak-cli list` shows the methods.";
    return false;
  }
  // Headings sit in the same table as the methods and take up indexes too, so a number can land on
  // one.
  if (method_table()[method].is_heading()) {
    error = quoted(method_table()[method].text) +
            " is a heading of the method list, not a method; `zorvak-cli list` shows the methods.";
    // Leaves no heading behind as the chosen method: a negative value means none everywhere in
    // this parser.
    method = -1;
    return false;
  }
  return true;
}

// Accepts a whole decimal number from 1 to 1024 and leaves value alone on failure. errno is
// cleared first because strtol sets it on overflow but never resets it. end == text catches "" and
// "x", and the test of *end catches "4x".
bool parse_count(const char* text, int& value) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || number < 1 || number > 1024) return false;
  value = static_cast<int>(number);
  return true;
}

// Names an option for a message. Codes from 1 to 255 are short letters, so 'm' gives "-m" even if
// --method was typed. For 0 and the long-only codes there is no letter, and the caller's fallback
// text is used.
std::string option_name(int code, const char* arg) {
  if (code > 0 && code < 256) return std::string("-") + static_cast<char>(code);
  return arg;
}

// Returns false in every case, so that a check can set its message and leave in one statement.
bool fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// Knows all four formats, whatever the command; parse_options narrows the choice afterwards, once
// the command is certain. The match is exact, so "JSON" is refused, and format keeps its value on
// failure.
bool parse_format(const std::string& text, compare_format& format) {
  const std::pair<const char*, compare_format> names[] = {{"table", compare_format::table},
                                                          {"csv", compare_format::csv},
                                                          {"json", compare_format::json},
                                                          {"jsonl", compare_format::jsonl}};
  for (const auto& [name, value] : names)
    if (text == name) {
      format = value;
      return true;
    }
  return false;
}

// compare runs every method on one FILE and writes a report: the options that name a method,
// an output or what becomes of the source have no meaning there. given_for_coding is the
// first such option seen, or empty.
bool check_compare(const cli_options& o, const std::string& given_for_coding, std::string& error) {
  // Tested before the number of files, so a misplaced option is reported first even when FILE is
  // missing too.
  if (!given_for_coding.empty())
    return fail(error, given_for_coding +
                           " is not for compare, which takes -j, --format, -p and -q; leave it "
                           "out.");
  // parse_options has already put "-" into an empty list unless standard input is a terminal, so a
  // list still empty here proves the second half of the message.
  if (o.files.empty()) return fail(error, "no FILE given, and standard input is a terminal.");
  if (o.files.size() > 1)
    return fail(error, "compare takes one FILE, not " + std::to_string(o.files.size()) +
                           "; run it once for each.");
  return true;
}

// Combinations that make no sense, found once every option is known.
bool check_combination(const cli_options& o, std::string& error) {
  // compare, identify, list, help and version have all returned before this check, so not coding
  // means test in the lines below.
  const bool coding = o.what == cli_command::encode || o.what == cli_command::decode;
  // Concerns the encode command word: the short form has had its default method filled in by now.
  // decode and test may go on without a method.
  if (o.what == cli_command::encode && o.method < 0)
    return fail(error, "encode needs a method: give -m METHOD (`zorvak-cli list` shows them).");
  if (o.files.empty()) return fail(error, "no FILE given, and standard input is a terminal.");
  if (!o.output.empty() && o.files.size() > 1)
    return fail(error, "-o names one output, but " + std::to_string(o.files.size()) +
                           " files were given; leave -o out to name each output by its suffix.");
  if (!coding && (o.to_stdout || !o.output.empty()))
    return fail(error, "test writes no output: leave out -o and -c.");
  // Judges the final state, not the words typed: in "--rm -k -c" the later -k has already cleared
  // remove_source, and the line passes.
  if (o.remove_source && (o.to_stdout || !coding))
    return fail(error,
                "--rm removes a source once its output file is complete, so it does not "
                "go with -c or test.");
  if (o.seal && o.what != cli_command::encode)
    return fail(error, "--seal is for encode: decode and test recognise a sealed file by itself.");
  if (o.keep_partial && o.what != cli_command::decode)
    return fail(error, "--keep-partial is for decode.");
  if (!o.trace.empty() && o.what != cli_command::encode)
    return fail(error, "--trace is for encode -m huffman: decode and test write no trace lines.");
  // The view makes this a comparison of text; comparing the alias pointer itself with the literal
  // would compare addresses.
  if (!o.trace.empty() && o.method >= 0 &&
      std::string_view(method_table()[o.method].alias) != "huffman")
    return fail(error, "--trace is for the Huffman encoder (-m huffman); " +
                           std::string(method_table()[o.method].text) + " writes no trace lines.");
  // Coded output goes to standard output with -c, or when the only FILE is "-" and -o is absent.
  // So "encode -m huffman --trace=- -" is refused, while the same line with "-o out" passes,
  // because the trace then has standard output to itself.
  if (o.trace == "-" && (o.to_stdout || o.files == std::vector<std::string>{"-"}) &&
      o.what == cli_command::encode && o.output.empty())
    return fail(error,
                "--trace - would mix the trace lines into the coded output on standard "
                "output: give a file to --trace.");
  // Standard input can be read through only once, so a second "-" would find it already used up.
  // Each comparison below adds 0 or 1: "- a -" counts 2 and is refused.
  int stdin_count = 0;
  for (const std::string& file : o.files) stdin_count += file == "-";
  if (stdin_count > 1) return fail(error, "- (standard input) may be given only once.");
  return true;
}

// list [--format=table|json] [FILE...]: its few options are read here, so that a FILE is never
// mistaken for one of encode's.
std::optional<cli_options> parse_list(int argc, char** argv, std::string& error) {
  // Unlike parse_options, this never adds "-" for a missing FILE. An empty list is a valid result
  // here, and run in main.cpp answers it with the table of methods instead of reading standard
  // input.
  cli_options o;
  o.what = cli_command::list;
  bool format_given = false, options_end = false;
  // argv[0] is the program and argv[1] the word list, so the arguments proper start at 2.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" is standard input and an empty word counts as a FILE. After "--" everything is a
    // FILE, so "list -- --format" names a file called --format.
    if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
      o.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
    } else if (arg == "-h" || arg == "--help") {
      // Help ends the reading at once: words after it are not checked, while a mistake before it
      // has already been reported.
      o.what = cli_command::help;
      o.help_for = cli_command::list;
      return o;
    } else if (arg == "--format" || arg.rfind("--format=", 0) == 0) {
      // The value may be the next word or glued on with "="; both forms end up in value and share
      // the checks below.
      std::string value;
      if (arg == "--format") {
        if (i + 1 >= argc) {
          error = "option --format needs a value.";
          return std::nullopt;
        }
        // Moving i past the value keeps the loop from taking it for a FILE on the next turn.
        value = argv[++i];
      } else {
        // "--format=" is nine characters long, so "--format=json" leaves "json". A bare
        // "--format=" leaves an empty value, which the test below refuses.
        value = arg.substr(9);
      }
      if (format_given) {
        error = "--format was given twice; give it once.";
        return std::nullopt;
      }
      format_given = true;
      if (value == "table")
        o.format = compare_format::table;
      else if (value == "json")
        o.format = compare_format::json;
      else {
        error = "list's --format takes table or json, not " + quoted(value) + ".";
        return std::nullopt;
      }
    } else {
      error = "unknown option " + quoted(arg) + " for list, which takes --format and FILE...";
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace

// True only for the three methods named here, and only unsealed, since --seal wraps their text in
// a container. method indexes the table unchecked, so it must be a valid index and not the
// negative value that stands for none.
bool output_is_text(const cli_options& o, MethodIndex method) {
  const std::string_view alias = method_table()[method].alias;
  return !o.seal && (alias == "hex" || alias == "uu" || alias == "xx");
}

// Builds one indented line for each method in table order and skips the headings. The method with
// alias rle1 and text "rle method 1" becomes "  rle1 (rle method 1)".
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

// None of this is generated from long_options or the checks, so a change to an option, a default
// or an exit status has to be repeated here and in command_help by hand.
std::string usage_text() {
  return "Usage:\n"
         "  zorvak-cli encode -m METHOD [options] FILE...\n"
         "  zorvak-cli decode [-m METHOD] [options] FILE...\n"
         "  zorvak-cli test   [-m METHOD] [options] FILE...\n"
         "  zorvak-cli compare [-j N] [--format=FORMAT] [-p FILE] [-q] FILE\n"
         "  zorvak-cli identify [--format=table|json] [-p FILE] FILE...\n"
         "  zorvak-cli list [--format=table|json] [FILE...]\n"
         "  zorvak-cli [-d|-z|-t|-l] [-m METHOD] [options] [FILE...]\n"
         "  zorvak-cli --help | --version | COMMAND --help\n"
         "\n"
         "Codes each FILE with one of the methods of `zorvak-cli list`. encode writes FILE.ALIAS\n"
         "(FILE.zvk with --seal); decode strips that suffix and takes the method from it (or from\n"
         "the header of a sealed file); test decodes to nowhere and says whether each file is\n"
         "sound. A FILE of - is standard input. Sources are kept unless --rm is given. compare\n"
         "runs every method on one FILE and reports size, speed and round trip side by side.\n"
         "identify tries every decoder on each FILE and ranks the methods that could have made\n"
         "it. list shows the methods, or with FILEs what each sealed file's header records.\n"
         "\n"
         "Without a command word, as other compressors: -d (--decompress) decodes, -t (--test)\n"
         "tests, -l (--list) lists, -z (--compress) or none encodes, without -m sealed with\n"
         "LZHUF (FILE.zvk); no FILE reads standard input and writes standard output, so that\n"
         "tar -I zorvak-cli and sort --compress-program=zorvak-cli work. -1..-9, --best and\n"
         "--fast are accepted and ignored.\n"
         "\n"
         "  -m, --method=METHOD   list text (\"rle method 1\"), alias (rle1) or index (8)\n"
         "  -o, --output=DEST     write the output to DEST (one FILE only)\n"
         "  -c, --stdout, --to-stdout\n"
         "                        write to standard output\n"
         "  -f, --force           replace existing outputs without asking; write coded data\n"
         "                        to a terminal\n"
         "      --rm              remove each source once its output is complete\n"
         "  -k, --keep            keep the sources (the default)\n"
         "  -p, --password-file=FILE\n"
         "                        the password of Add/Sub and XOR, from a file or a pipe (else\n"
         "                        ZORVAK_PASSWORD, else a prompt on the terminal)\n"
         "      --seal            wrap the coded stream in a container with length and checksums\n"
         "      --keep-partial    on a decoding fault, keep what was decoded under the output "
         "name\n"
         "  -j, --jobs=N          code N files (compare: N methods) at once (default: one per\n"
         "                        core)\n"
         "  -T, --threads=N       code one file on N threads (LZSS, LZARI, LZHUF; the same\n"
         "                        output; default 0: the cores left to each file)\n"
         "      --format=FORMAT   compare's report: table (default), csv, json or jsonl; list's:\n"
         "                        table or json; encode, decode, test: json, a record a file\n"
         "  -r, --recursive       code the files under each directory given\n"
         "      --trace=FILE      encode -m huffman: write the trace lines to FILE, a new file\n"
         "                        (-f: or an existing one), created when the job starts; - for\n"
         "                        standard output\n"
         "  -q, --quiet           no progress line and no notes\n"
         "  -v, --verbose         one line per file: method, sizes, ratio, speed, time\n"
         "  -h, --help            this text\n"
         "\n"
         "Exit status: 0 done, 1 usage or file error, 2 out of memory, 3 malformed or damaged\n"
         "input, 128+N when ended by signal N; with several files, the highest.\n";
}

// Serves "COMMAND --help": parse_options and parse_list record the command in help_for, and run in
// main.cpp prints the text chosen here.
std::string command_help(cli_command command) {
  switch (command) {
    case cli_command::encode:
      return "Usage: zorvak-cli encode -m METHOD [-o DEST | -c] [-f] [--rm] [--seal] [-p FILE]\n"
             "                         [-j N] [--trace=FILE] [-r] [--format=json] [-q | -v] "
             "FILE...\n"
             "\n"
             "Encodes each FILE to FILE.ALIAS (FILE.zvk with --seal), or to DEST with -o, or to\n"
             "standard output with -c. FILE - reads standard input and writes standard output\n"
             "unless -o is given. An output appears only once its job has succeeded; an\n"
             "existing one is replaced only with -f, or after a yes on a terminal. See\n"
             "`zorvak-cli --help` for every option.\n";
    case cli_command::decode:
      return "Usage: zorvak-cli decode [-m METHOD] [-o DEST | -c] [-f] [--rm] [--keep-partial]\n"
             "                         [-p FILE] [-j N] [-r] [--format=json] [-q | -v] FILE...\n"
             "\n"
             "Decodes each FILE.ALIAS (or FILE.zvk) to FILE, taking the method from the suffix, "
             "or\n"
             "from the header of a sealed file. A name without a known suffix needs -m and -o or\n"
             "-c. A sealed file whose length or checksum is wrong is reported as damaged (exit 3)\n"
             "and its output removed, unless --keep-partial is given.\n";
    case cli_command::test:
      return "Usage: zorvak-cli test [-m METHOD] [-p FILE] [-j N] [-r] [--format=json] [-q | -v]\n"
             "                       FILE...\n"
             "\n"
             "Decodes each FILE to nowhere and prints \"FILE: OK\" or what is wrong with it. A\n"
             "sealed file is checked against its length and checksums; a raw file only decodes.\n"
             "The exit status is not 0 if any file failed.\n";
    case cli_command::compare:
      return "Usage: zorvak-cli compare [-j N] [--format=table|csv|json|jsonl] [-p FILE] [-q] "
             "FILE\n"
             "\n"
             "Encodes FILE with every method that has an encoder, decodes each result where the\n"
             "method has a decoder and compares it with FILE byte for byte. Reports per method\n"
             "the coded size, the ratio (coded / source) and the saving, encode and decode speed\n"
             "in MB/s of source bytes, and the round trip: verified, no decoder, or FAILED with\n"
             "the reason. Rows are sorted by coded size; the smallest sound one is marked best.\n"
             "\n"
             "Add/Sub and XOR run with the throwaway password \"compare\" unless -p FILE or\n"
             "ZORVAK_PASSWORD gives one. Methods run at once on threads of this process (-j N,\n"
             "default one per core); the coded data goes to unnamed temporary files in TMPDIR\n"
             "that vanish on every way out. Nothing is written beside FILE. FILE - reads\n"
             "standard input into such a file first.\n"
             "\n"
             "  -j, --jobs=N         run N methods at once\n"
             "      --format=FORMAT  table: aligned, for people (default); csv: a header line and\n"
             "                       a line per method; json: one document; jsonl: one object\n"
             "                       per line as each method finishes (start, rows, end)\n"
             "  -p, --password-file=FILE  the password of Add/Sub and XOR\n"
             "  -q, --quiet          no progress line\n"
             "\n"
             "Exit status: 0 when every method verified or has no decoder, 1 when one FAILED or\n"
             "FILE cannot be read, 128+N when ended by signal N.\n";
    case cli_command::identify:
      return "Usage: zorvak-cli identify [--format=table|json] [-p FILE] FILE...\n"
             "\n"
             "Tells which method most likely made each FILE, for files without a sealed header\n"
             "(a sealed one is named by its header). Every decoder runs on the first 16 MiB of\n"
             "the file, side by side, each for at most 3 s and 64 MiB of output, to nowhere:\n"
             "nothing is written. The methods that decode it cleanly are ranked best first by a\n"
             "score from 0 to 100 built on the evidence: whether encoding the decoded bytes\n"
             "gives the file back byte for byte, whether decoding ended exactly at the end of\n"
             "the file, a header's declared length against the decoded one, and whether the\n"
             "output looks like text or a known file type. A score under 50 is no answer.\n"
             "Add/Sub and XOR are tried only with -p FILE or ZORVAK_PASSWORD.\n"
             "\n"
             "      --format=FORMAT  table (default) or json (one document)\n"
             "\n"
             "Exit status: 0 every FILE identified, 1 a FILE cannot be read, 3 no method decodes\n"
             "a FILE plausibly; with several files, the highest.\n";
    case cli_command::list:
      return "Usage: zorvak-cli list [--format=table|json] [FILE...]\n"
             "\n"
             "Without FILE, lists the methods: index, list text, alias, the directions each can\n"
             "run and whether it needs a password. With FILEs, reads the 40-byte header of each\n"
             "sealed file without decoding it and shows the method, the coded and source sizes,\n"
             "the ratio (coded / source) and the checksums it records; nothing is verified (test\n"
             "does that). A file whose size disagrees with its header is reported as damaged.\n"
             "\n"
             "      --format=FORMAT  table (default) or json (one document)\n"
             "\n"
             "Exit status: 0 every FILE is sealed and its header sound, 1 a FILE cannot be read,\n"
             "3 a FILE is not sealed or its header is damaged; with several files, the highest.\n";
    // Commands without a text of their own get the general one, so the function always has
    // something to return.
    default:
      return usage_text();
  }
}

namespace {

// stat follows symbolic links, so a link to nothing does not count, while a directory does. That
// lets "zorvak-cli DIR -r" through as the short form.
bool names_a_file(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0;
}

}  // namespace

// Help and version return as soon as they are seen, without the later checks, so "encode --help"
// works although it has neither method nor FILE. Every empty result comes with error filled in,
// which run in main.cpp prints.
std::optional<cli_options> parse_options(int argc, char** argv, std::string& error) {
  cli_options o;
  // The short form is the one compressors share: zorvak-cli [-d|-z|-t|-l] [options] [FILE...],
  // without a command word, encoding by default; with no FILE it is a filter from standard
  // input to standard output, which tar -I and sort --compress-program rely on.
  bool short_form = false;
  // With no words at all the program is a filter, but on a terminal it would sit waiting for typed
  // input, so that case is an error.
  if (argc < 2) {
    if (::isatty(STDIN_FILENO)) {
      error = "no command given, and standard input is a terminal.";
      return std::nullopt;
    }
    short_form = true;
  } else {
    // Only the first word is tested here; --help and --version further along are found by the
    // getopt loop.
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
      o.what = cli_command::help;
      return o;
    }
    if (command == "--version" || command == "-V") {
      o.what = cli_command::version;
      return o;
    }
    if (command == "list") return parse_list(argc, argv, error);
    // Command words win over files of the same name: with a file called test present, "zorvak-cli
    // test" still means the command, and "./test" names the file. Only a word that is neither
    // command nor option is looked up on disk.
    if (command == "encode")
      o.what = cli_command::encode;
    else if (command == "decode")
      o.what = cli_command::decode;
    else if (command == "test")
      o.what = cli_command::test;
    else if (command == "compare")
      o.what = cli_command::compare;
    else if (command == "identify")
      o.what = cli_command::identify;
    else if (command == "-" || (command.size() > 1 && command[0] == '-') ||
             names_a_file(command.c_str()))
      short_form = true;
    else {
      error =
          "unknown command " + quoted(command) +
          " (the commands are encode, decode, test, compare, identify, list; or give -d, -t or -l "
          "and FILEs, as with other compressors).";
      return std::nullopt;
    }
  }
  // Provisional: -d, -t or -l in the loop below may still replace it.
  if (short_form) o.what = cli_command::encode;

  bool method_given = false;
  bool format_given = false;
  std::string keeps_or_forces;   // -f or -k as given, which test has no use for
  std::string given_for_coding;  // the first option that compare does not take
  std::string operation;         // the short form's -d, -z, -t or -l as given
  optind = 1;  // argv[1] is the command, or in the short form the first option: getopt starts
  opterr = 0;  // after the command, or after the program's name
  // getopt skips its first word as the program's name. Dropping argv[0] puts the command word in
  // that place: "zorvak-cli encode -m rle1 a" has argc 5, and getopt gets the 4 words from
  // "encode" on and starts at "-m". The short form has no such word and keeps the whole line.
  const int count = short_form ? argc : argc - 1;
  char** rest = short_form ? argv : argv + 1;
  int code;
  // getopt_long sets this only when it matches a long option, so it may be used only for codes
  // that have no short form.
  int index = 0;
  while ((code = getopt_long(count, rest, short_options, long_options, &index)) != -1) {
    // Null for options without a value, and for --trace and the other optional ones when nothing
    // is glued on.
    const char* arg = optarg;
    // Remembers only the first such option, under its letter even if the long name was typed:
    // --recursive is reported as -r. The long-only codes shrink to small control characters in the
    // cast (256 becomes 0, 257 becomes 1), which match none of these letters.
    if (given_for_coding.empty() &&
        std::string_view("mocfkvr").find(static_cast<char>(code)) != std::string_view::npos)
      given_for_coding = std::string("-") + static_cast<char>(code);
    // These codes come only from long options, so index is current here. The table gives the full
    // name even if an abbreviation was typed.
    if (given_for_coding.empty() &&
        (code == opt_rm || code == opt_seal || code == opt_keep_partial || code == opt_trace))
      given_for_coding = std::string("--") + long_options[index].name;
    switch (code) {
      case 'm':
        // Refusing a second -m also keeps o.method unset on entry to resolve_method, which depends
        // on it.
        if (method_given) {
          error = "-m (--method) was given twice; give it once.";
          return std::nullopt;
        }
        method_given = true;
        if (!resolve_method(arg, o.method, error)) return std::nullopt;
        break;
      case 'o':
        // "-o -" means the same as -c. Both may be given along with a real name; after the loop
        // standard output wins.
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
        if (keeps_or_forces.empty()) keeps_or_forces = "-f";
        break;
      case 'k':
        // Undoes an earlier --rm, and a later --rm undoes this: the last one given counts.
        o.remove_source = false;
        if (keeps_or_forces.empty()) keeps_or_forces = "-k";
        break;
      case opt_rm:
        o.remove_source = true;
        break;
      case 'q':
        // Quiet and verbose exclude each other. Each clears the other, so "-q -v" is verbose and
        // "-v -q" is quiet.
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
      case 'r':
        o.recursive = true;
        break;
      case 'j':
        if (!parse_count(arg, o.jobs)) {
          error = "-j takes a number of jobs from 1 to 1024, not " + quoted(arg) + ".";
          return std::nullopt;
        }
        break;
      case 'T':
        // 0 is a valid request here, but parse_count starts at 1, so the exact text "0" is let
        // past it first. "00" is not that text and is refused.
        if (std::strcmp(arg, "0") != 0 && !parse_count(arg, o.threads)) {
          error = "-T takes a number of threads from 0 (one per core) to 1024, not \"" +
                  std::string(arg) + "\".";
          return std::nullopt;
        }
        // Needed for a repeated option: in "-T 4 -T 0" this takes back the 4.
        if (std::strcmp(arg, "0") == 0) o.threads = 0;
        break;
      case opt_seal:
        o.seal = true;
        break;
      case opt_keep_partial:
        o.keep_partial = true;
        break;
      case opt_trace:
        // "--trace -" names no file, so the word after it is taken: standard output.
        if (!arg && optind < count && std::string_view(rest[optind]) == "-") {
          // Advancing optind consumes the "-", which would otherwise turn up again as a FILE
          // meaning standard input.
          arg = rest[optind++];
        }
        // Reached by "--trace=" and by "--trace out.txt", where getopt leaves the separate word
        // alone. Stopping here keeps out.txt from silently becoming a source.
        if (!arg || !*arg) {
          error =
              "--trace takes its file glued to it, as --trace=FILE (--trace=- for standard "
              "output).";
          return std::nullopt;
        }
        o.trace = arg;
        break;
      case opt_format:
        if (format_given) {
          error = "--format was given twice; give it once.";
          return std::nullopt;
        }
        format_given = true;
        // Any of the four formats passes at this point; whether it suits the command is checked
        // after the loop, since in the short form a later -l may still change the command.
        if (!parse_format(arg, o.format)) {
          error = "--format takes table, csv, json or jsonl, not " + quoted(arg) + ".";
          return std::nullopt;
        }
        break;
      // The message does not repeat the value, so a password typed this way is not echoed on the
      // terminal.
      case opt_password:
        error =
            "unknown option \"--password\". A password is never taken on the command line: use "
            "-p FILE or ZORVAK_PASSWORD.";
        return std::nullopt;
      case 'h':
        // Must come before the next line, which overwrites the command. In the short form help_for
        // stays empty, and run in main.cpp then shows the general usage.
        if (!short_form) o.help_for = o.what;
        o.what = cli_command::help;
        return o;
      case 'V':
        o.what = cli_command::version;
        return o;
      case 'd':
      case 'z':
      case 't':
      case 'l':
        // After a command word these letters would contradict or repeat it, so they are refused
        // rather than allowed to override it.
        if (!short_form) {
          error = option_name(code, "") + " chooses the operation without a command word: write " +
                  "zorvak-cli " + option_name(code, "") +
                  " [-m METHOD] [FILE...], or leave it out.";
          return std::nullopt;
        }
        // As with other compressors, the last one given counts.
        operation = option_name(code, "");
        o.what = code == 'd'   ? cli_command::decode
                 : code == 't' ? cli_command::test
                 : code == 'l' ? cli_command::list
                               : cli_command::encode;
        break;
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
      case opt_best:
      case opt_fast:
        break;
      case ':':
        // optopt holds the code of the option that lacks its value. For -m that is a letter,
        // giving "-m"; --format has only a long-only code, so the word just read, rest[optind -
        // 1], is shown instead.
        error = "option " + option_name(optopt, rest[optind - 1]) + " needs a value.";
        return std::nullopt;
      default: {
        // For an unknown letter optopt holds it, so in "-qx" only "-x" is named. For an
        // unrecognised long name it is 0, and the whole word as typed is shown.
        std::string name = optopt ? option_name(optopt, "") : std::string(rest[optind - 1]);
        error = "unknown option " + quoted(name) + ".";
        if (name.rfind("--password", 0) == 0)
          error +=
              " A password is never taken on the command line: use -p FILE or ZORVAK_PASSWORD.";
        return std::nullopt;
      }
    }
  }
  // GNU getopt_long moves the words that are not options to the end as it reads, so everything
  // from optind on is a FILE, including those typed before an option.
  for (int i = optind; i < count; ++i) o.files.emplace_back(rest[i]);
  // As with gzip: no FILE reads standard input, unless that is a terminal.
  if (o.files.empty() && !::isatty(STDIN_FILENO)) o.files.emplace_back("-");
  // From here on at most one destination is set, whatever the order: "-o out -c" and "-c -o out"
  // both go to standard output. The checks below count on that.
  if (o.to_stdout) o.output.clear();
  if (short_form && o.what == cli_command::list) {
    if (!given_for_coding.empty() && given_for_coding != "-v") {
      error = given_for_coding +
              " is not for -l (--list), which takes --format and FILE...; "
              "leave it out.";
      return std::nullopt;
    }
    if (format_given && o.format != compare_format::table && o.format != compare_format::json) {
      error = "-l's --format takes table or json.";
      return std::nullopt;
    }
    // An empty list must not get through: run in main.cpp would take it for a plain list and print
    // the methods instead.
    if (o.files.empty()) {
      error = "-l (--list) needs a FILE, or standard input that is not a terminal.";
      return std::nullopt;
    }
    return o;
  }
  // Encoding in the short form without -m writes the sealed container with the default
  // method, so that -d finds the method in its header and a cut stream is noticed.
  if (short_form && o.what == cli_command::encode && o.method < 0) {
    // Applies only without -m. "zorvak-cli -m rle1 a" writes the raw coded stream unless --seal is
    // given as well.
    o.method = method_by_name(default_method_alias);
    o.seal = true;
  }
  if (o.what == cli_command::compare) {
    if (!check_compare(o, given_for_coding, error)) return std::nullopt;
    // Returns before the checks on --format below, so compare keeps all four formats.
    return o;
  }
  if (o.what == cli_command::identify) {
    if (!given_for_coding.empty() || !keeps_or_forces.empty()) {
      error = (given_for_coding.empty() ? keeps_or_forces : given_for_coding) +
              " is not for identify, which writes nothing and takes --format, -p and -q; "
              "leave it out.";
      return std::nullopt;
    }
    // parse_format also lets csv and jsonl through, which this report does not offer.
    if (format_given && o.format != compare_format::table && o.format != compare_format::json) {
      error = "identify's --format takes table or json.";
      return std::nullopt;
    }
    if (o.files.empty()) {
      error = "no FILE given, and standard input is a terminal.";
      return std::nullopt;
    }
    return o;
  }
  // Recorded only for encode, decode and test, as the other commands have returned by now. Here
  // json is a choice to add records, so the fact that the option was given matters and not just
  // its value.
  o.format_given = format_given;
  if (format_given && o.format != compare_format::json && o.format != compare_format::jsonl) {
    error = "--format takes json (or jsonl) here: one record a file on standard output.";
    return std::nullopt;
  }
  // Runs after the loop so that it sees every way of asking for standard output, "-o -" included.
  if (format_given && o.to_stdout) {
    error =
        "--format json writes its records on standard output, which -c gives to the coded "
        "data; leave one of them out.";
    return std::nullopt;
  }
  // Comes before the general checks so that the message can name the option as -f or -k, whichever
  // was given first.
  if (o.what == cli_command::test && !keeps_or_forces.empty()) {
    error = keeps_or_forces +
            " is not for test, which writes no output and removes nothing; "
            "leave it out.";
    return std::nullopt;
  }
  // Must be last: it counts the files after "-" was filled in and relies on the default method and
  // the cleared output name.
  if (!check_combination(o, error)) return std::nullopt;
  return o;
}
