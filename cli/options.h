// The command line of zorvak-cli, parsed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codecs/methods.h"

struct cli_options {
  enum class command { encode, decode, list, help, version };
  command what = command::help;
  MethodIndex method = -1;
  std::string password_file;  // empty: none given
  bool force = false;
  bool quiet = false;
  std::string source;
  std::string dest;
};

// The options, or nothing with a message in error (a usage error).
std::optional<cli_options> parse_options(const std::vector<std::string>& args, std::string& error);

std::string usage_text();
// Every name -m takes, for the message of a usage error.
std::string method_names();
