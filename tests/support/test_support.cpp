/*
 * Gives tests their inputs and two ways to run the coding methods on them. One starts a program as
 * a child process, with files in a temp_dir as its standard streams, and hands back its exit code
 * and output. The other picks a routine from the method table and runs it on a buffer inside the
 * test process, with the library's error echo off for the run. A third helper fills in a job for
 * the file runner, with a headless window in place of the dialog. The echo and the Huffman trace
 * output are process-wide settings that several of these helpers switch.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "codec_io/error.h"
#include "codecs/statistical/huffman.h"
#include "testing/corpus.h"

bytes to_bytes(std::string_view text) {
  return bytes(text.begin(), text.end());
}

std::string to_text(const bytes& data) {
  return std::string(data.begin(), data.end());
}

// Two upper-case digits per byte with a space between bytes, so 0x0A, 0xFF gives "0A FF" and no
// data gives an empty string.
std::string hex_of(const bytes& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) out += ' ';
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Pairs digits in the order they come, whatever stands between them: "4A 6f" gives 4*16+10 = 74
// and 6*16+15 = 111. An odd digit left at the end is dropped.
bytes from_hex(std::string_view hex) {
  bytes out;
  // The first digit of a pair waits here; -1 means none is waiting, since 0 is a digit value too.
  int high = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zorvak-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a writable
  // string, and it holds the real path afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  // A test may have taken rights away from the directory; without them its entries could not be
  // removed. Errors are dropped because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Stream buffer iterators take every byte as it is, where formatted reading with >> would skip
  // whitespace.
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

}  // namespace

process_result run_cli(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& input) {
  return run_program(ZORVAK_CLI_PATH, args, env, input);
}

// Files stand in for pipes, so the child can write any amount to both outputs while the parent
// only waits, with no full pipe to block on.
process_result run_program(const std::string& path, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           const std::string& input) {
  temp_dir dir;
  const std::string in_path = dir.file("stdin"), out_path = dir.file("stdout"),
                    err_path = dir.file("stderr");
  write_file(in_path, to_bytes(input));
  pid_t pid = ::fork();
  // The child leaves this branch only through execv or _exit. A normal return would run the
  // destructor of dir and delete the files the parent is about to read. Exit code 127 means the
  // program could not be started.
  if (pid == 0) {
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // No controlling terminal: the password prompt must not wait for a person.
    ::setsid();
    ::unsetenv("ZORVAK_PASSWORD");
    // Applied after the unsetenv, so a password reaches the program only when the test passes one
    // in env, not from the shell that runs the tests.
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    std::string program = path;
    argv.push_back(program.data());
    // execv wants pointers to writable characters. The copies are complete before any pointer is
    // taken, so none is moved by a growing vector.
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  process_result result;
  // A child ended by a signal is reported as the shell does it: signal 9 gives 128 + 9 = 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  int out = ::open(out_path.c_str(), O_RDONLY), err = ::open(err_path.c_str(), O_RDONLY);
  result.out = drain(out);
  result.err = drain(err);
  ::close(out);
  ::close(err);
  return result;
}

namespace {

// Wraps the entry's password routine if it has one, otherwise returns the plain routine and the
// password goes unused. The wrapper holds the password by reference, so the caller's string must
// outlive the returned function.
std::function<void()> routine_of(MethodIndex method, job_direction direction,
                                 const std::string& password) {
  const method_entry& entry = method_table()[method];
  if (direction == job_direction::encode)
    return entry.password_encoder ? std::function<void()>([&entry, &password] {
      entry.password_encoder(password.c_str());
    })
                                  : std::function<void()>(entry.encoder);
  return entry.password_decoder ? std::function<void()>([&entry, &password] {
    entry.password_decoder(password.c_str());
  })
                                : std::function<void()>(entry.decoder);
}

}  // namespace

memory_run code_in_memory(MethodIndex method, job_direction direction, const bytes& input,
                          const std::string& password, std::size_t output_limit) {
  set_lib_error_echo(false);
  memory_run run = run_in_memory(routine_of(method, direction, password), input, output_limit);
  set_lib_error_echo(true);
  return run;
}

// Same as code_in_memory, but through the windowed runner, which also takes the window size.
memory_run code_in_memory_windowed(MethodIndex method, job_direction direction, const bytes& input,
                                   std::size_t window, const std::string& password,
                                   std::size_t output_limit) {
  set_lib_error_echo(false);
  memory_run run =
      run_in_memory_windowed(routine_of(method, direction, password), input, window, output_limit);
  set_lib_error_echo(true);
  return run;
}

std::vector<corpus_case> round_trip_corpus() {
  std::vector<corpus_case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"one_byte", {0x41}});
  cases.push_back({"one_ff", {0xFF}});
  cases.push_back({"text", make_corpus(corpus_kind::text, 100000)});
  cases.push_back({"binary", make_corpus(corpus_kind::binary, 100000)});
  cases.push_back({"random", make_corpus(corpus_kind::random, 70000)});
  cases.push_back({"runs", make_corpus(corpus_kind::runs, 100000)});
  bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  cases.push_back({"every_byte_value", all});
  bytes all_twice = all;
  // Rising then falling order: 512 bytes in which each value occurs twice, with the two 255s side
  // by side in the middle.
  all_twice.insert(all_twice.end(), all.rbegin(), all.rend());
  cases.push_back({"every_byte_value_twice", all_twice});
  // Sizes at and next to powers of two: 2^8 = 256, 2^14 = 16384 and 2^16 = 65536.
  for (std::size_t size : {255u, 256u, 257u, 16384u, 16385u, 65536u, 65537u}) {
    cases.push_back({"text_" + std::to_string(size), make_corpus(corpus_kind::text, size, 7)});
  }
  cases.push_back({"zeros_200000", bytes(200000, 0)});
  cases.push_back({"ff_run_1000", bytes(1000, 0xFF)});
  bytes ends_in_ff = make_corpus(corpus_kind::text, 5000, 3);
  ends_in_ff.insert(ends_in_ff.end(), 7, 0xFF);
  cases.push_back({"text_then_ff", ends_in_ff});
  return cases;
}

bytes repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return to_bytes(out);
}

bytes repeat(std::size_t count, std::uint8_t value) {
  return bytes(count, value);
}

// Values wrap at 256: counting(250, 8) gives 250 to 255, then 0 and 1.
bytes counting(int first, int count) {
  bytes data(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(first + i);
  return data;
}

bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The job keeps pointers to the window and its labels, so the window must outlive the job.
CodingJob file_job(headless_services& window, MethodIndex method, const std::string& source,
                   const std::string& dest, const std::string& password) {
  CodingJob job;
  job.source_path = source;
  job.dest_path = dest;
  job.read_label = &window.read_label;
  job.written_label = &window.written_label;
  job.method = method;
  job.password = password;
  job.progress_bar = &window.progress_bar;
  job.length_label = &window.input_length;
  // The runner as the dialog sees it: its phases and its boxes go to the window.
  job.window = &window;
  job.report_in_boxes = true;
  return job;
}

quiet_coding::quiet_coding() {
  set_lib_error_echo(false);
  set_huffman_trace_output(nullptr);
}

// Sets fixed values, echo on and trace to stdout, not whatever was in force before the constructor
// ran.
quiet_coding::~quiet_coding() {
  set_lib_error_echo(true);
  set_huffman_trace_output(stdout);
}
