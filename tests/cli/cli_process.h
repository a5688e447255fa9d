// zorvak-cli run as a process with pipes on both sides, a resource limit, a terminal of its
// own, or a signal in the middle of a job: what the process tests of tests/cli need beyond
// run_cli.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace cli_process {

// In a child process: becomes zorvak-cli with these arguments (exit 127 if it cannot).
[[noreturn]] inline void exec_cli(const std::vector<std::string>& args) {
  std::vector<std::string> copies = args;
  std::string program = ZORVAK_CLI_PATH;
  std::vector<char*> argv{program.data()};
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

struct options {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<bytes> input;  // fed through a pipe; none: the pipe is closed at once
  std::string cwd;             // empty: the test's own
  long address_space_kib = 0;  // 0: no limit
  long file_size_bytes = 0;    // the largest file it may write (ulimit -f); 0: no limit
  // The most descriptors it may hold (ulimit -n), its standard three included; 0: no limit.
  // With a limit it starts with the three only.
  long open_files = 0;
};

struct result {
  int exit_code = -1;
  bytes out;
  std::string err;
};

// A test runner may have left signals ignored or blocked (a program keeps an ignored SIGHUP
// ignored, as under nohup): the program under test starts with the defaults.
inline void default_signals() {
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) ::signal(number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

inline std::string drain_fd(int fd) {
  std::string text;
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  return text;
}

inline int status_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The program's end, waited for a minute at most: a program that hangs is killed and the
// test fails on its status (-1) instead of running into the test runner's timeout.
inline int wait_bounded(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 6000; ++i) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status_code(status);
    if (got < 0 && errno != EINTR) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// A started zorvak-cli whose standard input is a pipe the test holds, and whose standard
// output and error go to files.
class running {
 public:
  explicit running(const options& o) : dir_() {
    int in[2];
    if (::pipe(in) != 0) return;
    const std::string out_path = dir_.file("out"), err_path = dir_.file("err");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(in[1]);
      ::dup2(in[0], 0);
      int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::setsid();
      default_signals();
      ::unsetenv("ZORVAK_PASSWORD");
      for (const auto& [name, value] : o.env) ::setenv(name.c_str(), value.c_str(), 1);
      if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(126);
      if (o.address_space_kib > 0) {
        rlimit limit{static_cast<rlim_t>(o.address_space_kib) * 1024,
                     static_cast<rlim_t>(o.address_space_kib) * 1024};
        ::setrlimit(RLIMIT_AS, &limit);
      }
      if (o.file_size_bytes > 0) {
        rlimit limit{static_cast<rlim_t>(o.file_size_bytes),
                     static_cast<rlim_t>(o.file_size_bytes)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (o.open_files > 0) {
        ::close_range(3, ~0U, 0);
        rlimit limit{static_cast<rlim_t>(o.open_files), static_cast<rlim_t>(o.open_files)};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      exec_cli(o.args);
    }
    ::close(in[0]);
    input_ = in[1];
  }
  ~running() {
    close_input();
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  running(const running&) = delete;
  running& operator=(const running&) = delete;

  pid_t pid() const { return pid_; }
  // The file the program's standard output goes to, to watch while it runs.
  std::string output_path() const { return dir_.file("out"); }
  // Writes to the program's standard input; false once the program no longer reads.
  bool feed(const bytes& data) {
    std::size_t done = 0;
    ::signal(SIGPIPE, SIG_IGN);
    while (done < data.size()) {
      const ssize_t put = ::write(input_, data.data() + done, data.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += static_cast<std::size_t>(put);
    }
    return true;
  }
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  result wait() {
    result r;
    r.exit_code = wait_bounded(pid_);
    waited_ = true;
    r.out = read_file(dir_.file("out"));
    r.err = to_text(read_file(dir_.file("err")));
    return r;
  }

 private:
  temp_dir dir_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool waited_ = false;
};

// Runs to the end, feeding the input (if any) from a thread so that a large output cannot
// hold up a large input.
inline result run(const options& o) {
  running process(o);
  if (o.input) {
    std::thread feeder([&] {
      process.feed(*o.input);
      process.close_input();
    });
    result r = process.wait();
    feeder.join();
    return r;
  }
  process.close_input();
  return process.wait();
}

// Waits (a bounded time) until the process holds a file in dir open: its output has begun.
inline bool wait_for_open_output(pid_t pid, const std::filesystem::path& dir) {
  const std::string inside = std::filesystem::canonical(dir).string() + "/";
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (int i = 0; i < 1000; ++i) {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(fds, error)) {
      const auto target = std::filesystem::read_symlink(item.path(), error);
      if (!error && target.string().rfind(inside, 0) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(dir))
    names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// How on_terminal sets up the terminal and the process.
struct terminal_options {
  std::map<std::string, std::string> env;
  int columns = 0;          // the terminal's width; 0: the pseudo-terminal's default
  std::string stdout_path;  // standard output to this file instead of the terminal
  std::string cwd;          // empty: the test's own
  bool core_dumps = false;  // RLIMIT_CORE raised, so that a crash may leave a core file
};

// zorvak-cli on a terminal of its own (a pseudo-terminal that is its controlling terminal).
class on_terminal {
 public:
  explicit on_terminal(const std::vector<std::string>& args, const terminal_options& t = {}) {
    int follower = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(t.columns);
    if (::openpty(&leader_, &follower, nullptr, nullptr, t.columns > 0 ? &size : nullptr) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(leader_);
      ::setsid();
      ::ioctl(follower, TIOCSCTTY, 0);
      ::dup2(follower, 0);
      ::dup2(follower, 1);
      ::dup2(follower, 2);
      if (!t.stdout_path.empty()) {
        const int out = ::open(t.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
      }
      default_signals();
      ::unsetenv("ZORVAK_PASSWORD");
      for (const auto& [name, value] : t.env) ::setenv(name.c_str(), value.c_str(), 1);
      if (!t.cwd.empty() && ::chdir(t.cwd.c_str()) != 0) ::_exit(126);
      if (t.core_dumps) {
        rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &limit);
      }
      exec_cli(args);
    }
    follower_ = follower;  // kept open to read the terminal's settings
  }
  ~on_terminal() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (leader_ >= 0) ::close(leader_);
    if (follower_ >= 0) ::close(follower_);
  }
  on_terminal(const on_terminal&) = delete;
  on_terminal& operator=(const on_terminal&) = delete;

  pid_t pid() const { return pid_; }
  // Reads what the program shows until it contains text (bounded wait); all of it.
  bool wait_for_text(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (shown_.find(text) != std::string::npos) return true;
      pollfd p{leader_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char block[512];
        const ssize_t got = ::read(leader_, block, sizeof block);
        if (got > 0) shown_.append(block, static_cast<std::size_t>(got));
      }
    }
    return shown_.find(text) != std::string::npos;
  }
  void type(const std::string& text) {
    [[maybe_unused]] ssize_t put = ::write(leader_, text.data(), text.size());
  }
  bool echo_on() const {
    termios settings{};
    ::tcgetattr(follower_, &settings);
    return (settings.c_lflag & ECHO) != 0;
  }
  int wait() {
    const int code = wait_bounded(pid_);
    waited_ = true;
    // Whatever is left to read.
    pollfd p{leader_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      char block[512];
      const ssize_t got = ::read(leader_, block, sizeof block);
      if (got <= 0) break;
      shown_.append(block, static_cast<std::size_t>(got));
    }
    return code;
  }
  const std::string& shown() const { return shown_; }

 private:
  int leader_ = -1;
  int follower_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
  std::string shown_;
};

}  // namespace cli_process
