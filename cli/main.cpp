// zorvak-cli: the command-line companion. It runs the same job runner as the dialog, with the
// headless window services: no message boxes, the outcome as the exit status.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "cli/options.h"
#include "cli/terminal.h"
#include "frame/headless_services.h"
#include "frame/job.h"
#include "frame/password_file.h"

namespace {

constexpr const char* program = "zorvak-cli";

// The command line shows no windows: the two-pass encoders' "Reset" box has no place here.
class cli_services : public headless_services {
 public:
  void message_box(const std::string&) override {}
  using window_services::message_box;
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n\n%s", program, message.c_str(), usage_text().c_str());
  return 1;
}

int file_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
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

// The password of a job that needs one: -p FILE, else ZORVAK_PASSWORD, else the terminal.
bool find_password(const cli_options& options, std::string& password, int& status) {
  if (!options.password_file.empty()) {
    if (!read_password_file(options.password_file, password)) {
      status = file_error("cannot read the password file \"" + options.password_file +
                          "\": " + std::strerror(errno) + ".");
      return false;
    }
    return true;
  }
  if (const char* value = std::getenv("ZORVAK_PASSWORD")) {
    password = value;
    return true;
  }
  if (auto typed = ask_password("Password: ")) {
    password = *typed;
    return true;
  }
  status = file_error("this method needs a password and there is no terminal to ask for it: "
                      "give -p PASSWORD_FILE or set ZORVAK_PASSWORD.");
  return false;
}

int run_coding(const cli_options& options) {
  const method_entry& entry = method_table()[options.method];
  const job_direction direction =
      options.what == cli_options::command::encode ? job_direction::encode : job_direction::decode;

  CodingJob job;
  job.source_path = options.source;
  job.dest_path = options.dest;
  job.method = options.method;

  // Refusals that need no file come from the runner itself, before anything is opened.
  if (entry.can(direction) && entry.needs_password()) {
    int status = 0;
    if (!find_password(options, job.password, status)) return status;
  }
  struct stat dest_info {};
  if (!options.force && ::lstat(options.dest.c_str(), &dest_info) == 0 && entry.can(direction))
    return file_error("the destination \"" + options.dest +
                      "\" exists; give -f to overwrite it. Nothing was written.");

  cli_services window;
  set_main_window(&window);
  job.read_label = &window.read_label;
  job.written_label = &window.written_label;
  job.progress_bar = &window.progress_bar;

  job_outcome outcome;
  window.begin_thread([&] { outcome = run_job(job, direction); });

  const bool show_progress = !options.quiet && ::isatty(STDERR_FILENO);
  if (show_progress) {
    const auto start = std::chrono::steady_clock::now();
    bool shown = false;
    while (job_running() || !shown) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::string line = progress_line(window.read_label.value(), input_length.load(), seconds);
      std::fprintf(stderr, "\r%s", line.c_str());
      shown = true;
    }
    std::fprintf(stderr, "\r%*s\r", 60, "");
  }
  window.join();
  set_main_window(nullptr);

  switch (outcome.result) {
    case job_outcome::kind::done:
      return 0;
    case job_outcome::kind::coding_failed:
      return outcome.exit_code;  // lib_error has written its report
    case job_outcome::kind::open_failed:
      return file_error(outcome.message + " " + outcome.detail);
    default:
      return file_error(outcome.message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = parse_options(args, error);
  if (!options) return usage_error(error);
  switch (options->what) {
    case cli_options::command::help:
      std::fputs(usage_text().c_str(), stdout);
      return 0;
    case cli_options::command::version:
      std::puts("zorvak-cli 1.1 (Tarnel 2.0)");
      return 0;
    case cli_options::command::list:
      print_list();
      return 0;
    default:
      return run_coding(*options);
  }
}
