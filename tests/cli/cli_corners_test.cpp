// zorvak-cli at its edges: the trace file that may harm nothing, the password prompt under
// job control and out of core dumps, passwords from pipes, the file-size limit, list FILE,
// options that do what the help says, write errors on standard output, the progress line on
// dumb and narrow terminals, and names with control characters.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/cli/cli_process.h"
#include "tests/support/test_support.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// The command run by the shell with its standard output sent to target (/dev/full); its exit
// status and what it wrote on standard error.
std::pair<int, std::string> run_with_stdout(const std::vector<std::string>& args,
                                            const std::string& target, const temp_dir& dir) {
  std::string command = std::string("'") + ZORVAK_CLI_PATH + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " > " + target + " 2> '" + dir.file("stderr") + "' < /dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, to_text(read_file(dir.file("stderr")))};
}

// --trace=FILE writes nothing it should not: every refusal is a usage error that leaves the
// named file as it was, and no trace file appears.
TEST(CliTrace, EveryDangerousTraceFileIsRefusedAndLeftAsItWas) {
  temp_dir dir;
  write_file(dir.file("a.txt"), to_bytes("precious a"));
  write_file(dir.file("b.txt"), to_bytes("precious b"));
  write_file(dir.file("notes.txt"), to_bytes("precious notes"));
  write_file(dir.file("victim"), to_bytes("precious victim"));
  std::filesystem::create_symlink(dir.file("victim"), dir.file("link"));
  struct trace_case {
    const char* name;
    std::vector<std::string> args;
    std::string expected;  // part of the message
  };
  const std::string huffman = "huffman";
  const trace_case cases[] = {
      {"the next word is never the value (--trace *.txt)",
       {"encode", "-q", "-m", huffman, "--trace", dir.file("a.txt"), dir.file("b.txt")},
       "--trace=FILE"},
      {"a source of the command (--trace=notes.txt --rm notes.txt)",
       {"encode", "-q", "-f", "-m", huffman, "--trace=" + dir.file("notes.txt"), "--rm",
        dir.file("notes.txt")},
       "is a source of this command"},
      {"an existing file without -f",
       {"encode", "-q", "-m", huffman, "--trace=" + dir.file("a.txt"), dir.file("b.txt")},
       "exists; give -f"},
      {"a symbolic link, even with -f",
       {"encode", "-q", "-f", "-m", huffman, "--trace=" + dir.file("link"), dir.file("b.txt")},
       "symbolic link"},
      {"the output of the command",
       {"encode", "-q", "-f", "-m", huffman, "--trace=" + dir.file("b.txt.huffman"),
        dir.file("b.txt")},
       "where the coded output goes"},
      {"a method without trace lines",
       {"encode", "-q", "-m", "lzss", "--trace=" + dir.file("t"), dir.file("b.txt")},
       "Huffman"},
      {"decode", {"decode", "-q", "--trace=" + dir.file("t"), dir.file("b.txt.lzss")}, "--trace"},
      {"test", {"test", "-q", "--trace=" + dir.file("t"), dir.file("b.txt.lzss")}, "--trace"},
  };
  for (const trace_case& c : cases) {
    const process_result r = run_cli(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_TRUE(contains(r.err, c.expected)) << c.name << ": " << r.err;
    EXPECT_EQ(to_text(read_file(dir.file("a.txt"))), "precious a") << c.name;
    EXPECT_EQ(to_text(read_file(dir.file("b.txt"))), "precious b") << c.name;
    EXPECT_EQ(to_text(read_file(dir.file("notes.txt"))), "precious notes") << c.name;
    EXPECT_EQ(to_text(read_file(dir.file("victim"))), "precious victim") << c.name;
    EXPECT_FALSE(exists(dir.file("t"))) << c.name;
    EXPECT_FALSE(exists(dir.file("b.txt.huffman"))) << c.name;
  }
}

TEST(CliTrace, TheFileAppearsOnlyWhenAJobWritesItsLines) {
  temp_dir dir;
  write_file(dir.file("a"), repeated("trace me ", 30));
  write_file(dir.file("b"), repeated("and me ", 30));
  // A command that fails before its job leaves no trace file.
  EXPECT_EQ(run_cli({"encode", "-q", "-m", "huffman", "--trace=" + dir.file("t"), dir.file("no")})
                .exit_code,
            1);
  EXPECT_FALSE(exists(dir.file("t")));

  ASSERT_EQ(run_cli({"encode", "-q", "-m", "huffman", "--trace=" + dir.file("t"), dir.file("a")})
                .exit_code,
            0);
  const std::string one = to_text(read_file(dir.file("t")));
  EXPECT_EQ(one.rfind("huffman_encode(): 0\n", 0), 0u) << one.substr(0, 40);

  ASSERT_EQ(
      run_cli({"encode", "-q", "-f", "-m", "huffman", "--trace=" + dir.file("t2"), dir.file("b")})
          .exit_code,
      0);
  const std::string other = to_text(read_file(dir.file("t2")));

  // -f replaces it; a batch writes the lines of every file into it, one file after the other,
  // each file's as it writes them alone.
  const process_result batch = run_cli({"encode", "-q", "-f", "-j", "2", "-m", "huffman",
                                        "--trace=" + dir.file("t"), dir.file("a"), dir.file("b")});
  ASSERT_EQ(batch.exit_code, 0) << batch.err;
  const std::string both = to_text(read_file(dir.file("t")));
  auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  EXPECT_EQ(lines(both), lines(one) + lines(other)) << "the old lines are gone";
  EXPECT_EQ(both.find("huffman_encode(): 1\n"), std::string::npos) << "each file counts from 0";
  EXPECT_EQ(both, one + other);

  // Trace lines that cannot be written are an error, not lost in silence.
  if (std::filesystem::exists("/dev/full")) {
    const process_result full =
        run_cli({"encode", "-q", "-f", "-m", "huffman", "--trace=/dev/full", dir.file("a")});
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_TRUE(contains(full.err, "cannot write the trace file \"/dev/full\": No space left"))
        << full.err;
  }

  // --trace - still sends them to standard output.
  const process_result out =
      run_cli({"encode", "-q", "-f", "-m", "huffman", "--trace", "-", dir.file("a")});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out.rfind("huffman_encode(): 0\n", 0), 0u);
}

// Ctrl-Z at the prompt: the process stops with the terminal as it found it, and on fg it
// turns the echo off again and asks again. A shell of the test's own (a process in the same
// session, in another process group) does the job control, so that the stop really happens.
TEST(CliPassword, CtrlZAtThePromptGivesTheEchoBackUntilTheJobGoesOn) {
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("abcd"));
  ASSERT_EQ(run_cli({"encode", "-q", "-m", "xor", "-o", dir.file("expected"), dir.file("in")},
                    {{"ZORVAK_PASSWORD", "key"}})
                .exit_code,
            0);
  int leader = -1, follower = -1;
  ASSERT_EQ(::openpty(&leader, &follower, nullptr, nullptr, nullptr), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t shell = ::fork();
  if (shell == 0) {
    ::close(leader);
    ::close(report[0]);
    ::setsid();
    ::ioctl(follower, TIOCSCTTY, 0);
    cli_process::default_signals();
    ::signal(SIGTTOU, SIG_IGN);
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      ::dup2(follower, 0);
      ::dup2(follower, 1);
      ::dup2(follower, 2);
      cli_process::default_signals();
      ::signal(SIGTTOU, SIG_DFL);
      ::unsetenv("ZORVAK_PASSWORD");
      std::string program = ZORVAK_CLI_PATH, encode = "encode", q = "-q", m = "-m", xor_ = "xor",
                  in = dir.file("in");
      char* argv[] = {program.data(), encode.data(), q.data(), m.data(),
                      xor_.data(),    in.data(),     nullptr};
      ::execv(program.c_str(), argv);
      ::_exit(127);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(follower, job);
    int status = 0;
    for (;;) {
      if (::waitpid(job, &status, WUNTRACED) != job) ::_exit(125);
      if (!WIFSTOPPED(status)) break;
      // As a shell does: the terminal back to the shell, the echo seen, then fg.
      ::tcsetpgrp(follower, ::getpgrp());
      termios settings{};
      ::tcgetattr(follower, &settings);
      const char seen = (settings.c_lflag & ECHO) ? 'E' : 'q';
      [[maybe_unused]] ssize_t put = ::write(report[1], &seen, 1);
      ::tcsetpgrp(follower, job);
      ::kill(-job, SIGCONT);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  ::close(report[1]);
  std::string shown;
  auto wait_for = [&](const std::string& text, std::size_t count) {
    for (int i = 0; i < 500; ++i) {
      std::size_t found = 0;
      for (std::size_t at = shown.find(text); at != std::string::npos;
           at = shown.find(text, at + 1))
        ++found;
      if (found >= count) return true;
      pollfd p{leader, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char block[512];
        const ssize_t got = ::read(leader, block, sizeof block);
        if (got > 0) shown.append(block, static_cast<std::size_t>(got));
      }
    }
    return false;
  };
  auto type = [&](const std::string& keys) {
    [[maybe_unused]] ssize_t put = ::write(leader, keys.data(), keys.size());
  };
  ASSERT_TRUE(wait_for("Password: ", 1)) << shown;
  type("half");
  type("\x1a");  // Ctrl-Z
  char seen = 0;
  pollfd p{report[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the job never stopped: " << shown;
  ASSERT_EQ(::read(report[0], &seen, 1), 1);
  EXPECT_EQ(seen, 'E') << "the echo is on while the job is stopped";
  // Continued: asked again, without echo; what was typed before the stop is dropped.
  ASSERT_TRUE(wait_for("Password: ", 2)) << shown;
  termios settings{};
  ::tcgetattr(follower, &settings);
  EXPECT_EQ(settings.c_lflag & ECHO, 0u) << "the echo is off again";
  type("key\n");
  ASSERT_TRUE(wait_for("again: ", 1)) << shown;
  type("key\n");
  const int code = cli_process::wait_bounded(shell);
  EXPECT_EQ(code, 0) << shown;
  EXPECT_FALSE(contains(shown, "key")) << shown;
  EXPECT_TRUE(read_file(dir.file("in.xor")) == read_file(dir.file("expected")));
  ::tcgetattr(follower, &settings);
  EXPECT_NE(settings.c_lflag & ECHO, 0u);
  ::close(report[0]);
  ::close(leader);
  ::close(follower);
}

bool has_core_file(const std::string& dir) {
  for (const std::string& name : cli_process::names_in(dir))
    if (name.rfind("core", 0) == 0) return true;
  return false;
}

// A crash while a password is held leaves no core file: the process is not dumpable from
// the moment it reads one (or from its start when ZORVAK_PASSWORD is set). A process without
// one shows that this system does write core files here.
TEST(CliPassword, ACrashWhileAPasswordIsHeldLeavesNoCoreDump) {
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("abcd"));
  const std::string control_dir = dir.file("control"), held_dir = dir.file("held"),
                    env_dir = dir.file("env");
  for (const std::string& d : {control_dir, held_dir, env_dir})
    std::filesystem::create_directory(d);
  auto crash = [](cli_process::on_terminal& cli) {
    ::kill(cli.pid(), SIGSEGV);
    return cli.wait();
  };
  {
    cli_process::terminal_options t;
    t.cwd = control_dir;
    t.core_dumps = true;
    // Reads the terminal as its source: it waits there, holding no password.
    cli_process::on_terminal cli({"encode", "-q", "-m", "lzss", "-o", dir.file("o1"), "-"}, t);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    crash(cli);
  }
  if (!has_core_file(control_dir)) GTEST_SKIP() << "this system writes no core files here";
  {
    cli_process::terminal_options t;
    t.cwd = held_dir;
    t.core_dumps = true;
    cli_process::on_terminal cli({"encode", "-q", "-m", "xor", dir.file("in")}, t);
    ASSERT_TRUE(cli.wait_for_text("Password: "));
    cli.type("secret\n");
    ASSERT_TRUE(cli.wait_for_text("again: "));
    EXPECT_EQ(crash(cli), 128 + SIGSEGV);
    EXPECT_FALSE(has_core_file(held_dir));
  }
  {
    cli_process::terminal_options t;
    t.cwd = env_dir;
    t.core_dumps = true;
    t.env = {{"ZORVAK_PASSWORD", "secret"}};
    cli_process::on_terminal cli({"encode", "-q", "-m", "lzss", "-o", dir.file("o2"), "-"}, t);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(crash(cli), 128 + SIGSEGV);
    EXPECT_FALSE(has_core_file(env_dir));
  }
}

// -p takes a pipe (`-p <(...)`, `-p /dev/stdin`, a FIFO with its writer) and reads it to its
// end; a directory and a device are still refused with what to do.
TEST(CliPassword, PipesGiveThePasswordDirectoriesAndDevicesDoNot) {
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("abcd"));
  write_file(dir.file("key"), to_bytes("key"));
  ASSERT_EQ(run_cli({"encode", "-q", "-m", "xor", "-p", dir.file("key"), "-o", dir.file("expected"),
                     dir.file("in")})
                .exit_code,
            0);
  const process_result from_stdin = run_cli(
      {"encode", "-q", "-m", "xor", "-p", "/dev/stdin", "-o", dir.file("s"), dir.file("in")}, {},
      "key");
  EXPECT_EQ(from_stdin.exit_code, 0) << from_stdin.err;
  EXPECT_TRUE(read_file(dir.file("s")) == read_file(dir.file("expected")));

  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);                // waits for the reader
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a writer that is slow
    [[maybe_unused]] ssize_t put = ::write(fd, "k", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    put = ::write(fd, "ey", 2);
    ::close(fd);
  });
  // The FIFO's writer starts first, as with <(...).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const process_result from_fifo =
      run_cli({"encode", "-q", "-m", "xor", "-p", fifo, "-o", dir.file("f"), dir.file("in")});
  writer.join();
  EXPECT_EQ(from_fifo.exit_code, 0) << from_fifo.err;
  EXPECT_TRUE(read_file(dir.file("f")) == read_file(dir.file("expected")));

  for (const auto& [path, expected] : std::vector<std::pair<std::string, std::string>>{
           {dir.path().string(), "is a directory"}, {"/dev/zero", "is a device"}}) {
    const process_result refused =
        run_cli({"encode", "-q", "-m", "xor", "-p", path, "-o", dir.file("r"), dir.file("in")});
    EXPECT_EQ(refused.exit_code, 1) << path;
    EXPECT_TRUE(contains(refused.err, expected)) << refused.err;
    EXPECT_FALSE(exists(dir.file("r")));
  }
}

// compare over standard input with a password of the user's: every method reads the spooled
// copy through a descriptor of its own, although the process, holding the password, is not
// dumpable.
TEST(CliPassword, CompareOverStandardInputWithAPasswordVerifiesEveryMethod) {
  const process_result r = run_cli({"compare", "-q", "--format=csv", "-"},
                                   {{"ZORVAK_PASSWORD", "key"}}, std::string(3000, 'p'));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "FAILED")) << r.out;
  EXPECT_TRUE(contains(r.out, "Add/Sub,addsub,3000,")) << r.out;
}

// A write past ulimit -f fails with a message that names the file; the output is removed.
TEST(CliLimits, TheFileSizeLimitIsAnErrorNotASilentDeath) {
  temp_dir dir;
  write_file(dir.file("in"), repeated("over the limit ", 20000));
  for (const char* method : {"invert", "hex"}) {
    cli_process::options o;
    o.args = {"encode", "-q", "-m", method, "-o", dir.file("out"), dir.file("in")};
    o.file_size_bytes = 64 * 1024;
    const cli_process::result r = cli_process::run(o);
    EXPECT_EQ(r.exit_code, 1) << method << ": " << r.err;
    EXPECT_TRUE(contains(r.err, dir.file("out")) && contains(r.err, "File too large")) << r.err;
    EXPECT_EQ(cli_process::names_in(dir.path()), std::vector<std::string>{"in"}) << method;
  }
}

// list FILE reads the sealed header without decoding; what is not sealed or is damaged says
// so with exit status 3, what cannot be read with 1.
TEST(CliList, SealedHeadersAreShownAndAnythingElseIsNamed) {
  temp_dir dir;
  write_file(dir.file("notes"), repeated("list me ", 500));
  ASSERT_EQ(run_cli({"encode", "-q", "--seal", "-m", "lzss", dir.file("notes")}).exit_code, 0);
  const bytes sealed = read_file(dir.file("notes.zvk"));
  const process_result table = run_cli({"list", dir.file("notes.zvk")});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_TRUE(contains(table.out, "LZSS") && contains(table.out, " 4000 ") &&
              contains(table.out, std::to_string(sealed.size() - 40) + " ") &&
              contains(table.out, "crc32c"))
      << table.out;

  const process_result json = run_cli({"list", "--format=json", dir.file("notes.zvk")});
  ASSERT_EQ(json.exit_code, 0);
  for (const std::string& field :
       {std::string("\"alias\":\"lzss\""), std::string("\"source_size\":4000"),
        "\"coded_size\":" + std::to_string(sealed.size() - 40), std::string("\"verified\":false")})
    EXPECT_TRUE(contains(json.out, field)) << field << " in " << json.out;

  bytes broken_magic = sealed, broken_header = sealed, cut = sealed;
  broken_magic[1] = 'X';
  broken_header[12] ^= 1;  // the source length: the header's checksum no longer matches
  cut.resize(cut.size() - 1);
  write_file(dir.file("magic.zvk"), broken_magic);
  write_file(dir.file("header.zvk"), broken_header);
  write_file(dir.file("cut.zvk"), cut);
  write_file(dir.file("empty.zvk"), {});
  std::filesystem::create_directory(dir.file("folder.zvk"));
  struct list_case {
    const char* file;
    int status;
    std::string expected;
  };
  for (const list_case& c :
       {list_case{"magic.zvk", 3, "is not a sealed file"},
        list_case{"empty.zvk", 3, "is not a sealed file"},
        list_case{"notes", 3, "is not a sealed file"},
        list_case{"header.zvk", 3, "is damaged: the sealed header is damaged"},
        list_case{"cut.zvk", 3, "is damaged: it holds"}, list_case{"absent.zvk", 1, "No such file"},
        list_case{"folder.zvk", 1, "is a directory"}}) {
    const process_result r = run_cli({"list", dir.file(c.file), dir.file("notes.zvk")});
    EXPECT_EQ(r.exit_code, c.status) << c.file << ": " << r.err;
    EXPECT_TRUE(contains(r.err, dir.file(c.file) + "\" " + c.expected) ||
                contains(r.err, dir.file(c.file) + "\": " + c.expected))
        << c.file << ": " << r.err;
    EXPECT_TRUE(contains(r.out, "LZSS")) << "the sound file is still listed";
  }
  // Without FILE, list shows the methods as before; list --help is its own help.
  EXPECT_TRUE(contains(run_cli({"list"}).out, "RLE Method 2"));
  const process_result help = run_cli({"list", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: zorvak-cli list", 0), 0u) << help.out;
}

// An option that would do nothing is refused with its name.
TEST(CliOptions, OptionsThatWouldDoNothingAreRefusedByName) {
  temp_dir dir;
  write_file(dir.file("in.lzss"), to_bytes("x"));
  for (const auto& [args, option] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"test", "-f", dir.file("in.lzss")}, "-f"},
           {{"test", "-k", dir.file("in.lzss")}, "-k"},
           {{"test", "--keep", dir.file("in.lzss")}, "-k"},
           {{"decode", "--trace=" + dir.file("t"), dir.file("in.lzss")}, "--trace"},
           {{"list", "-v"}, "-v"}}) {
    const process_result r = run_cli(args);
    EXPECT_EQ(r.exit_code, 1) << option;
    EXPECT_TRUE(contains(r.err, option) && contains(r.err, "--help")) << r.err;
  }
}

// Standard output that cannot be written is an error, not a report that vanished.
TEST(CliOutput, AFullStandardOutputIsAnError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  temp_dir dir;
  write_file(dir.file("in"), repeated("to nowhere ", 100));
  ASSERT_EQ(run_cli({"encode", "-q", "--seal", "-m", "rle1", dir.file("in")}).exit_code, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"compare", "-q", dir.file("in")},
        std::vector<std::string>{"compare", "-q", "--format=jsonl", dir.file("in")},
        std::vector<std::string>{"test", dir.file("in.zvk")},
        std::vector<std::string>{"list", dir.file("in.zvk")}}) {
    const auto [status, err] = run_with_stdout(args, "/dev/full", dir);
    EXPECT_EQ(status, 1) << args[0] << ": " << err;
    EXPECT_TRUE(contains(err, "standard output") && contains(err, "No space left")) << err;
  }
}

// Splits what a terminal showed into the progress lines drawn over each other.
std::vector<std::string> progress_lines(const std::string& shown) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = shown.find('\r', at)) != std::string::npos) {
    ++at;
    std::size_t end = shown.find_first_of("\r\n\033", at);
    if (end == std::string::npos) end = shown.size();
    lines.push_back(shown.substr(at, end - at));
  }
  return lines;
}

TEST(CliTerminal, ProgressFitsANarrowTerminalAndADumbOneGetsNoEscapes) {
  temp_dir dir;
  // compare shows its line at once; a single job after a fifth of a second, so its source is
  // one that DMC takes longer than that over.
  write_file(dir.file("small"), repeated("a progress line on a narrow terminal ", 20000));
  write_file(dir.file("in"), repeated("a progress line on a narrow terminal ", 400000));
  constexpr int columns = 36;
  {
    cli_process::terminal_options t;
    t.columns = columns;
    t.stdout_path = dir.file("report");
    t.env = {{"TERM", "dumb"}};
    cli_process::on_terminal cli({"compare", "-j", "2", dir.file("small")}, t);
    EXPECT_EQ(cli.wait(), 0) << cli.shown();
    EXPECT_FALSE(contains(cli.shown(), "\033")) << "TERM=dumb gets no escape codes";
    const auto lines = progress_lines(cli.shown());
    EXPECT_FALSE(lines.empty()) << cli.shown();
    for (const std::string& line : lines) EXPECT_LT(line.size(), columns + 0u) << line;
  }
  {
    cli_process::terminal_options t;
    t.columns = columns;
    t.env = {{"TERM", "xterm"}};
    cli_process::on_terminal cli({"encode", "-m", "dmc", "-o", dir.file("out"), dir.file("in")}, t);
    EXPECT_EQ(cli.wait(), 0) << cli.shown();
    const auto lines = progress_lines(cli.shown());
    EXPECT_FALSE(lines.empty()) << cli.shown();
    for (const std::string& line : lines) EXPECT_LT(line.size(), columns + 0u) << line;
  }
}

// Text methods may write to a terminal; coded binary still needs -f there.
TEST(CliTerminal, TextOutputGoesToATerminalBinaryDoesNot) {
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("abc"));
  for (const auto& [method, shown] : std::vector<std::pair<std::string, std::string>>{
           {"hex", "616263"}, {"uu", "#86)C"}, {"xx", "1MK7X"}}) {
    cli_process::on_terminal cli({"encode", "-q", "-c", "-m", method, dir.file("in")});
    EXPECT_EQ(cli.wait(), 0) << method << ": " << cli.shown();
    EXPECT_TRUE(contains(cli.shown(), shown)) << method << ": " << cli.shown();
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"encode", "-q", "-c", "-m", "lzss", dir.file("in")},
        std::vector<std::string>{"encode", "-q", "-c", "-m", "nibble", dir.file("in")},
        std::vector<std::string>{"encode", "-q", "-c", "--seal", "-m", "hex", dir.file("in")}}) {
    cli_process::on_terminal cli(args);
    EXPECT_EQ(cli.wait(), 1) << args[5];
    EXPECT_TRUE(contains(cli.shown(), "not written to a terminal")) << cli.shown();
  }
}

// A name with control characters reaches the terminal escaped, in compare's table and in the
// messages.
TEST(CliNames, ControlCharactersInNamesAreShownEscaped) {
  temp_dir dir;
  const std::string name = "we\x1b[31mird\tname\xc3\xa9";
  write_file(dir.file(name), to_bytes("abc"));
  const std::string escaped = "we\\x1b[31mird\\tname\xc3\xa9";
  struct name_case {
    const char* what;
    std::vector<std::string> args;
    bool on_stdout;
  };
  for (const name_case& c :
       {name_case{"compare's table", {"compare", "-q", dir.file(name)}, true},
        name_case{"compare's message", {"compare", "-q", dir.file(name + "\n")}, false},
        name_case{"list's message", {"list", dir.file(name)}, false},
        name_case{"the password file",
                  {"encode", "-q", "-m", "xor", "-p", dir.file(name + "\r"), dir.file(name)},
                  false},
        name_case{"the trace file",
                  {"encode", "-q", "-m", "huffman", "--trace=" + dir.file(name), dir.file(name)},
                  false}}) {
    const process_result r = run_cli(c.args);
    const std::string& text = c.on_stdout ? r.out : r.err;
    EXPECT_TRUE(contains(text, escaped)) << c.what << ": " << text;
    EXPECT_FALSE(contains(text, "\x1b")) << c.what;
  }
}

}  // namespace
