#include "cli/options.h"

namespace {

bool method_name_error(const std::string& name, std::string& error) {
  error = "unknown method \"" + name + "\".\nValid methods:\n" + method_names();
  return false;
}

bool resolve_method(const std::string& name, MethodIndex& method, std::string& error) {
  MethodIndex index = method_by_name(name);
  if (index < 0) return method_name_error(name, error);
  if (method_table()[index].is_heading()) {
    error = "\"" + name + "\" is a heading of the method list, not a method.\nValid methods:\n" +
            method_names();
    return false;
  }
  method = index;
  return true;
}

}  // namespace

std::string method_names() {
  std::string names;
  for (const method_entry& entry : method_table()) {
    if (entry.is_heading()) continue;
    names += "  ";
    names += entry.text;
    names += " (";
    names += entry.alias;
    names += ")\n";
  }
  return names;
}

std::string usage_text() {
  return "Usage:\n"
         "  zorvak-cli encode -m METHOD [-p PASSWORD_FILE] [-f] [-q] SOURCE DEST\n"
         "  zorvak-cli decode -m METHOD [-p PASSWORD_FILE] [-f] [-q] SOURCE DEST\n"
         "  zorvak-cli list\n"
         "  zorvak-cli --help | --version\n"
         "\n"
         "Encodes or decodes SOURCE into DEST with one of the methods of `zorvak-cli list`.\n"
         "\n"
         "  -m METHOD         the method: its list text in any case (\"rle method 1\") or its\n"
         "                    short name (rle1)\n"
         "  -p PASSWORD_FILE  read the password of Add/Sub and XOR from this file; without it\n"
         "                    the password comes from ZORVAK_PASSWORD, else it is asked for\n"
         "  -f                overwrite DEST if it exists\n"
         "  -q                no progress display\n"
         "\n"
         "Exit status: 0 done, 1 usage or file error, 2 out of memory, 3 malformed coded input.\n";
}

std::optional<cli_options> parse_options(const std::vector<std::string>& args, std::string& error) {
  cli_options options;
  if (args.empty()) {
    error = "no command given.";
    return std::nullopt;
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    options.what = cli_options::command::help;
    return options;
  }
  if (command == "--version") {
    options.what = cli_options::command::version;
    return options;
  }
  if (command == "list") {
    if (args.size() > 1) {
      error = "list takes no arguments.";
      return std::nullopt;
    }
    options.what = cli_options::command::list;
    return options;
  }
  if (command == "encode")
    options.what = cli_options::command::encode;
  else if (command == "decode")
    options.what = cli_options::command::decode;
  else {
    error = "unknown command \"" + command + "\".";
    return std::nullopt;
  }

  std::vector<std::string> files;
  bool method_given = false;
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
    } else if (arg == "-f") {
      options.force = true;
    } else if (arg == "-q") {
      options.quiet = true;
    } else if (arg == "-m" || arg == "-p") {
      if (i + 1 >= args.size()) {
        error = "option " + arg + " needs a value.";
        return std::nullopt;
      }
      const std::string& value = args[++i];
      if (arg == "-m") {
        if (!resolve_method(value, options.method, error)) return std::nullopt;
        method_given = true;
      } else {
        options.password_file = value;
      }
    } else {
      error = "unknown option \"" + arg + "\".";
      if (arg.rfind("--password", 0) == 0)
        error += " A password is never taken on the command line: use -p FILE or ZORVAK_PASSWORD.";
      return std::nullopt;
    }
  }
  if (!method_given) {
    error = "no method given: use -m METHOD.\nValid methods:\n" + method_names();
    return std::nullopt;
  }
  if (files.size() != 2) {
    error = "expected SOURCE and DEST, got " + std::to_string(files.size()) + " file name(s).";
    return std::nullopt;
  }
  options.source = files[0];
  options.dest = files[1];
  return options;
}
