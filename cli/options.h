// The command line of zorvak-cli, parsed with getopt_long.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codecs/methods.h"

enum class cli_command { encode, decode, test, compare, identify, list, help, version };

// How compare writes its results.
enum class compare_format { table, csv, json, jsonl };

struct cli_options {
  cli_command what = cli_command::help;
  // For help: the command whose help was asked for (encode, decode, test, compare, identify,
  // list), or none.
  std::optional<cli_command> help_for;
  MethodIndex method = -1;     // -1: not given
  std::string password_file;   // empty: none given
  std::string output;          // -o; empty: named by suffix
  bool to_stdout = false;      // -c, or -o -
  bool force = false;          // -f
  bool remove_source = false;  // --rm
  bool quiet = false;          // -q
  bool verbose = false;        // -v
  bool seal = false;           // --seal
  bool keep_partial = false;   // --keep-partial
  int jobs = 0;                // -j; 0: one per core, at most one per file
  int threads = 0;             // -T; 0: the cores left to each job (all of them for one file)
  std::string trace;           // --trace=FILE; empty: the trace lines are dropped
  compare_format format = compare_format::table;  // --format, for compare, list and coding
  bool format_given = false;                      // --format was given
  bool recursive = false;                         // -r: the files in directories given
  std::vector<std::string> files;
};

// The method the short form encodes with when no -m is given (in the sealed container): the
// LZ method whose ratio is close to the best with decoding many times faster than the others.
inline constexpr const char* default_method_alias = "lzhuf";

// The options, or nothing with a one-line message in error (a usage error).
std::optional<cli_options> parse_options(int argc, char** argv, std::string& error);

// The whole --help text, and the help of one command.
std::string usage_text();
std::string command_help(cli_command command);
// Every name -m takes, one a line.
std::string method_names();
// Whether what encode writes with these options is plain text (Hex, UUEncode and XXEncode,
// not sealed), which may go to a terminal like any text.
bool output_is_text(const cli_options& options, MethodIndex method);
