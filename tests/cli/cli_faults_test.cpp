// Faults of the file job through the command line, each kept fixed by a test that names it:
// standard input on a socket, standard output that is the
// source, memory limits, unreadable directories under -r, a batch that is killed, a job of a
// batch out of memory, a large password file for a batch, JSON records of parallel jobs, the
// question asked for a FIFO, a batch and a password that a later sealed member needs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/cli/cli_process.h"
#include "tests/support/test_support.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool exists(const std::string& path) {
  return std::filesystem::exists(path) || std::filesystem::is_symlink(path);
}

struct spawn_options {
  std::vector<std::string> args;
  int stdin_fd = -1;   // -1: /dev/null
  int stdout_fd = -1;  // -1: the file out_path
  std::string out_path;
  std::string err_path;
  std::map<std::string, std::string> env;
  uid_t uid = 0;  // nonzero: the program runs as this user (the test runs as root)
};

// zorvak-cli started with the standard input and output the test gives it; its pid.
pid_t spawn_cli(const spawn_options& o) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int in = o.stdin_fd >= 0 ? o.stdin_fd : ::open("/dev/null", O_RDONLY);
  const int out = o.stdout_fd >= 0 ? o.stdout_fd
                                   : ::open(o.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const int err = ::open(o.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::setsid();
  cli_process::default_signals();
  ::unsetenv("ZORVAK_PASSWORD");
  for (const auto& [name, value] : o.env) ::setenv(name.c_str(), value.c_str(), 1);
  if (o.uid != 0 && (::setgid(o.uid) != 0 || ::setuid(o.uid) != 0)) ::_exit(126);
  cli_process::exec_cli(o.args);
}

std::string text_of_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bytes sample_text() {
  return repeated("a line of text for the sealed container\n", 500);
}

// Fault: standard input that is neither a pipe nor a regular file (a socket, a terminal, a
// character device) is looked at with tee, which fails; the fallback then reads nothing (the
// failed look has emptied the buffer), so a sealed stream is "not sealed", and with -m given
// its header is decoded as raw coded data: wrong output, exit 0.
TEST(CliFaults, SealedStandardInputOnASocketDecodes) {
  temp_dir dir;
  const bytes source = sample_text();
  write_file(dir.file("in"), source);
  ASSERT_EQ(run_cli({"encode", "--seal", "-m", "lzss", "-o", dir.file("in.zvk"), dir.file("in")})
                .exit_code,
            0);
  const bytes sealed = read_file(dir.file("in.zvk"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"decode", "-c"},
        std::vector<std::string>{"decode", "-m", "lzss", "-c"},
        std::vector<std::string>{"test", "-"}}) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    spawn_options o;
    o.args = args;
    o.stdin_fd = ends[1];
    o.out_path = dir.file("out");
    o.err_path = dir.file("err");
    const pid_t pid = spawn_cli(o);
    ::close(ends[1]);
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (done < sealed.size()) {
      const ssize_t put = ::send(ends[0], sealed.data() + done, sealed.size() - done, MSG_NOSIGNAL);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    ::shutdown(ends[0], SHUT_WR);
    const int code = cli_process::wait_bounded(pid);
    ::close(ends[0]);
    const std::string err = text_of_file(dir.file("err"));
    EXPECT_EQ(code, 0) << args[1] << ": " << err;
    if (args[0] == "decode") {
      EXPECT_TRUE(read_file(dir.file("out")) == source) << args[1] << ": " << err;
    }
  }
}

// Fault: a sealed encode to standard output does not check that standard output is the source
// (the coded stream waits in a temporary file, and that is what the frame compares): with
// "1<> FILE" the source is overwritten, with ">> FILE" it grows, and the exit status is 0.
// Unsealed, the same command is refused as "the same file".
TEST(CliFaults, SealedStandardOutputThatIsTheSourceIsRefused) {
  temp_dir dir;
  const bytes source = sample_text();
  for (const int flags : {O_WRONLY, O_WRONLY | O_APPEND}) {
    for (const bool seal : {false, true}) {
      write_file(dir.file("in"), source);
      const int out = ::open(dir.file("in").c_str(), flags);
      ASSERT_GE(out, 0);
      spawn_options o;
      o.args = {"encode", "-m", "lzss", "-c", dir.file("in")};
      if (seal) o.args.insert(o.args.begin() + 1, "--seal");
      o.stdout_fd = out;
      o.err_path = dir.file("err");
      const int code = cli_process::wait_bounded(spawn_cli(o));
      ::close(out);
      const std::string err = text_of_file(dir.file("err"));
      EXPECT_EQ(code, 1) << "seal " << seal << " flags " << flags << ": " << err;
      EXPECT_TRUE(contains(err, "same file")) << err;
      EXPECT_TRUE(read_file(dir.file("in")) == source) << "seal " << seal << " flags " << flags;
    }
  }
}

// Fault: under a tight address-space limit the checksum follower's thread (and the relay's)
// allocates its block inside the thread; a failed allocation there escapes the thread and the
// process aborts ("terminate called after throwing an instance of 'std::bad_alloc'", status
// 134) instead of ending with status 2 and a message. Which limit hits that window depends on
// the machine, so a range of limits is tried.
TEST(CliFaults, SealedJobsUnderAMemoryLimitNeverAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
#else
  temp_dir dir;
  write_file(dir.file("in"), repeated("memory ", 20000));
  ASSERT_EQ(
      run_cli({"encode", "--seal", "-m", "lzss", "-o", dir.file("sealed.zvk"), dir.file("in")})
          .exit_code,
      0);
  const std::vector<std::vector<std::string> > commands = {
      {"encode", "-q", "-f", "--seal", "-m", "lzss", "-o", dir.file("out.zvk"), dir.file("in")},
      {"decode", "-q", "-f", "-o", dir.file("out"), dir.file("sealed.zvk")},
  };
  for (const auto& args : commands) {
    for (long limit = 16000; limit <= 40000; limit += 250) {
      cli_process::options o;
      o.args = args;
      o.address_space_kib = limit;
      const cli_process::result r = cli_process::run(o);
      if (r.exit_code == 0) continue;
      EXPECT_EQ(r.exit_code, 2) << args[0] << " at " << limit << " KiB: " << r.err;
      EXPECT_FALSE(contains(r.err, "terminate called")) << args[0] << " at " << limit << " KiB";
    }
  }
#endif
}

// Fault: -r skips a directory it may not read (skip_permission_denied) without a word, and
// ends with status 0 although files under it were not coded; an unreadable directory given
// as the FILE itself also ends with 0 and nothing done.
TEST(CliFaults, RecursiveCodingReportsAnUnreadableDirectory) {
  temp_dir dir;
  const uid_t nobody = 65534;
  const bool as_root = ::geteuid() == 0;
  std::filesystem::create_directories(dir.file("tree/open"));
  std::filesystem::create_directories(dir.file("tree/locked"));
  write_file(dir.file("tree/open/a.txt"), to_bytes("readable"));
  write_file(dir.file("tree/locked/b.txt"), to_bytes("not readable"));
  if (as_root) {
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir.path())) {
      ASSERT_EQ(::chown(item.path().c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chown(dir.path().c_str(), nobody, nobody), 0);
  }
  ASSERT_EQ(::chmod(dir.file("tree/locked").c_str(), 0), 0);
  for (const std::string& given : {dir.file("tree"), dir.file("tree/locked")}) {
    spawn_options o;
    o.args = {"encode", "-r", "-q", "-m", "lzss", given};
    o.out_path = "/dev/null";
    o.err_path = dir.file("err");  // opened before the program gives up root
    o.uid = as_root ? nobody : 0;
    const int code = cli_process::wait_bounded(spawn_cli(o));
    const std::string err = text_of_file(dir.file("err"));
    EXPECT_EQ(code, 1) << given << ": " << err;
    EXPECT_TRUE(contains(err, "locked")) << given << ": " << err;
  }
  ::chmod(dir.file("tree/locked").c_str(), 0700);
}

// Fault: the jobs of a -j batch ran in worker processes that did not end with their parent:
// after a SIGKILL of a batch with --rm they ran on, put their outputs in place and removed the
// sources, long after the command the user killed had "ended". The jobs are threads of the
// batch's one process now: it starts no process, and a SIGKILL ends every job with it.
TEST(CliFaults, ABatchIsOneProcessThatEndsWhole) {
  temp_dir dir;
  const bytes big = repeated("a line of text that DMC codes slowly enough to be stopped\n", 200000);
  write_file(dir.file("one"), big);
  write_file(dir.file("two"), big);
  cli_process::options o;
  o.args = {"encode", "-q", "--rm", "-m", "dmc", "-j", "2", dir.file("one"), dir.file("two")};
  cli_process::running batch(o);
  // The batch's thread and a thread a job.
  bool started = false;
  for (int i = 0; i < 1000 && !started; ++i) {
    started = cli_process::threads_of(batch.pid()) >= 3;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(started);
  EXPECT_EQ(cli_process::children_of(batch.pid()), std::vector<pid_t>{});
  ::kill(batch.pid(), SIGKILL);
  batch.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(exists(dir.file("one")));
  EXPECT_TRUE(exists(dir.file("two")));
  EXPECT_EQ(cli_process::names_in(dir.path()), (std::vector<std::string>{"one", "two"}));
}

// A stop signal in the middle of a -j batch with --rm stops every job: the batch ends as
// killed by it, each file is either coded whole (its output what a lone run writes, its source
// gone) or left as it was with no output, and no temporary file stays behind.
TEST(CliFaults, ASignalStopsEveryJobOfABatch) {
  const bytes big = repeated("a line of text that DMC codes slowly enough to be stopped\n", 100000);
  temp_dir reference;
  write_file(reference.file("f"), big);
  ASSERT_EQ(run_cli({"encode", "-q", "-m", "dmc", reference.file("f")}).exit_code, 0);
  const bytes coded = read_file(reference.file("f.dmc"));
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    temp_dir dir;
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    cli_process::options o;
    o.args = {"encode", "-q", "--rm", "-m", "dmc", "-j", "2"};
    for (const std::string& name : names) {
      write_file(dir.file(name), big);
      o.args.push_back(dir.file(name));
    }
    cli_process::running batch(o);
    ASSERT_TRUE(cli_process::wait_for_open_output(batch.pid(), dir.path()));
    ::kill(batch.pid(), signal);
    EXPECT_EQ(batch.wait().exit_code, 128 + signal);
    int stopped = 0;
    for (const std::string& name : names) {
      if (exists(dir.file(name + ".dmc"))) {
        EXPECT_TRUE(read_file(dir.file(name + ".dmc")) == coded) << name;
        EXPECT_FALSE(exists(dir.file(name))) << name;
      } else {
        ++stopped;
        EXPECT_TRUE(read_file(dir.file(name)) == big) << name;
      }
    }
    EXPECT_GT(stopped, 0);
    EXPECT_EQ(cli_process::names_in(dir.path()).size(), names.size()) << "no temporary file";
  }
}

// A batch under a low descriptor limit (ulimit -n) runs as many jobs at once as the limit has
// room for, and codes every file, instead of failing those that found no descriptor.
TEST(CliFaults, ABatchUnderADescriptorLimitCodesEveryFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer opens descriptors of its own to check memory";
#else
  temp_dir dir;
  cli_process::options o;
  o.args = {"encode", "-q", "-m", "lzss", "-j", "8"};
  for (int i = 0; i < 8; ++i) {
    write_file(dir.file("f" + std::to_string(i)), repeated("descriptors ", 4000 + i));
    o.args.push_back(dir.file("f" + std::to_string(i)));
  }
  for (const long limit : {6L, 9L, 14L}) {
    for (int i = 0; i < 8; ++i)
      std::filesystem::remove(dir.file(std::string("f") + std::to_string(i) + ".lzss"));
    o.open_files = limit;
    const cli_process::result r = cli_process::run(o);
    EXPECT_EQ(r.exit_code, 0) << limit << ": " << r.err;
    for (int i = 0; i < 8; ++i)
      EXPECT_TRUE(exists(dir.file(std::string("f") + std::to_string(i) + ".lzss")))
          << limit << ", " << i;
  }
#endif
}

// Fault: a job of a -j batch that ran out of memory was a worker the kernel killed: the batch
// ended with status 137 and named no file. Under address-space limits where some jobs fail,
// the batch ends with status 2, never a kill or an abort, and names every file whose output is
// missing.
TEST(CliFaults, AJobOfABatchThatRunsOutOfMemoryNamesItsFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
#else
  temp_dir dir;
  const std::vector<std::string> names = {"first", "second", "third", "fourth"};
  for (const std::string& name : names) write_file(dir.file(name), repeated("memory ", 20000));
  bool some_failed = false;
  for (long limit = 40000; limit <= 160000; limit += 8000) {
    for (const std::string& name : names) std::filesystem::remove(dir.file(name + ".dmc"));
    cli_process::options o;
    o.args = {"encode", "-q", "-m", "dmc", "-j", "4"};
    for (const std::string& name : names) o.args.push_back(dir.file(name));
    o.address_space_kib = limit;
    const cli_process::result r = cli_process::run(o);
    if (r.exit_code == 0) continue;
    some_failed = true;
    EXPECT_EQ(r.exit_code, 2) << limit << " KiB: " << r.err;
    for (const std::string& name : names) {
      if (!exists(dir.file(name + ".dmc"))) {
        EXPECT_TRUE(contains(r.err, dir.file(name))) << limit << " KiB: " << r.err;
      }
    }
  }
  EXPECT_TRUE(some_failed) << "no limit tried was tight enough";
#endif
}

// Fault: a password file of 1 MiB failed every job of a -j batch for a user who is not root
// (the password went to each worker through a pipe the user could not widen that far). The
// jobs share the one password read.
TEST(CliFaults, ALargePasswordFileServesEveryJobOfABatch) {
  temp_dir dir;
  std::string password(1 << 20, 'k');
  for (std::size_t i = 0; i < password.size(); i += 7)
    password[i] = static_cast<char>('a' + i % 26);
  write_file(dir.file("key"), to_bytes(password));
  write_file(dir.file("a"), to_bytes("the first file\n"));
  write_file(dir.file("b"), to_bytes("the second file\n"));
  const bool as_root = ::geteuid() == 0;
  const uid_t nobody = 65534;
  if (as_root) {
    for (const auto& item : std::filesystem::directory_iterator(dir.path()))
      ASSERT_EQ(::chown(item.path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), nobody, nobody), 0);
  }
  spawn_options o;
  o.args = {"encode",        "-q",          "-m",         "xor", "-j", "2", "-p",
            dir.file("key"), dir.file("a"), dir.file("b")};
  o.out_path = "/dev/null";
  o.err_path = dir.file("err");
  o.uid = as_root ? nobody : 0;
  EXPECT_EQ(cli_process::wait_bounded(spawn_cli(o)), 0) << text_of_file(dir.file("err"));
  for (const char* name : {"a", "b"}) {
    const process_result back = run_cli(
        {"decode", "-q", "-p", dir.file("key"), "-c", dir.file(std::string(name) + ".xor")});
    EXPECT_EQ(back.exit_code, 0) << back.err;
    EXPECT_EQ(back.out, to_text(read_file(dir.file(name))));
  }
}

// Fault: with -j, every job wrote its --format json record through a buffered standard
// output; a record longer than the buffer (long paths, a message naming them) went out in
// several writes, which interleaved with the other jobs' records: lines that are not JSON.
TEST(CliFaults, ParallelJsonRecordsStayWhole) {
  temp_dir dir;
  std::string deep = dir.path().string();
  for (int i = 0; i < 14; ++i) deep += "/" + std::string(200, 'd');
  std::filesystem::create_directories(deep);
  std::vector<std::string> args = {"decode", "-q", "-j", "8", "--format", "json"};
  constexpr int files = 48;
  for (int i = 0; i < files; ++i) {
    const std::string name = deep + "/" + std::string(180, 'f') + std::to_string(i);
    write_file(name, to_bytes("x"));
    write_file(name + ".invert", to_bytes("y"));
    args.push_back(name + ".invert");  // each is refused: its output exists
  }
  const process_result r = run_cli(args);
  EXPECT_EQ(r.exit_code, 1);
  std::istringstream lines(r.out);
  std::string line;
  int records = 0;
  while (std::getline(lines, line)) {
    ++records;
    EXPECT_EQ(line.rfind("{\"file\":", 0), 0u) << line.substr(0, 80);
    EXPECT_EQ(line.back(), '}') << line.substr(line.size() > 80 ? line.size() - 80 : 0);
  }
  EXPECT_EQ(records, files);
}

// Fault: on a terminal, an output name that is a FIFO (or a device) is asked about as
// "already exists; replace it?", but a yes writes into the FIFO or the device instead of
// replacing it.
TEST(CliFaults, TheQuestionForAFifoSaysItIsWrittenTo) {
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("abc"));
  ASSERT_EQ(::mkfifo(dir.file("in.invert").c_str(), 0600), 0);
  cli_process::on_terminal cli({"encode", "-m", "invert", dir.file("in")});
  ASSERT_TRUE(cli.wait_for_text("(y/N) ")) << cli.shown();
  EXPECT_FALSE(contains(cli.shown(), "replace it?")) << cli.shown();
  EXPECT_TRUE(contains(cli.shown(), "FIFO")) << cli.shown();
  cli.type("n\n");
  cli.wait();
}

// Fault: a batch (-j) asked for the password only where the first sealed header needed one; a
// later member of sealed files written one after another that needed it failed with "there is
// no terminal to ask for it", although the batch ran on one. One file at a time, the same
// command asks.
TEST(CliFaults, ABatchAsksForThePasswordALaterMemberNeeds) {
  temp_dir dir;
  write_file(dir.file("plain"), to_bytes("first member\n"));
  write_file(dir.file("secret"), to_bytes("second member\n"));
  ASSERT_EQ(run_cli({"encode", "--seal", "-m", "lzss", "-o", dir.file("a.zvk"), dir.file("plain")})
                .exit_code,
            0);
  ASSERT_EQ(
      run_cli({"encode", "--seal", "-m", "addsub", "-o", dir.file("b.zvk"), dir.file("secret")},
              {{"ZORVAK_PASSWORD", "pw"}})
          .exit_code,
      0);
  bytes both = read_file(dir.file("a.zvk")) + read_file(dir.file("b.zvk"));
  write_file(dir.file("both.zvk"), both);
  write_file(dir.file("other.zvk"), read_file(dir.file("a.zvk")));
  cli_process::on_terminal cli({"decode", "-j", "2", dir.file("both.zvk"), dir.file("other.zvk")});
  const bool asked = cli.wait_for_text("Password");
  EXPECT_TRUE(asked) << cli.shown();
  if (asked) cli.type("pw\n");
  EXPECT_EQ(cli.wait(), 0) << cli.shown();
  EXPECT_FALSE(contains(cli.shown(), "no terminal")) << cli.shown();
}

// Fault (a message): -r given with a link to a directory says "give the files in it, or -r",
// although -r was given.
TEST(CliFaults, RecursiveWithALinkedDirectoryDoesNotAskForRecursion) {
  temp_dir dir;
  std::filesystem::create_directories(dir.file("real"));
  write_file(dir.file("real/a"), to_bytes("abc"));
  std::filesystem::create_directory_symlink(dir.file("real"), dir.file("link"));
  const process_result r = run_cli({"encode", "-r", "-m", "invert", dir.file("link")});
  EXPECT_FALSE(contains(r.err, "or -r")) << r.err;
}

}  // namespace
