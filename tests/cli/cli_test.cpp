// zorvak-cli as a process: naming by suffix, refusals, option parsing, passwords, the trace
// lines, exit codes, and which files it touches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "tests/cli/cli_process.h"
#include "tests/support/test_support.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool exists(const std::string& path) {
  return std::filesystem::exists(path);
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1.
long line_count(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

TEST(Cli, OutputsAreNamedBySuffixAndDecodeTakesTheMethodFromIt) {
  temp_dir dir;
  const bytes source = repeated("a line of text\n", 40);
  write_file(dir.file("notes.txt"), source);
  ASSERT_EQ(run_cli({"encode", "-q", "-m", "lzss", dir.file("notes.txt")}).exit_code, 0);
  ASSERT_TRUE(exists(dir.file("notes.txt.lzss")));
  EXPECT_TRUE(exists(dir.file("notes.txt"))) << "sources are kept by default";

  // With the source moved away, decode can create notes.txt without -f, and the text read back
  // below cannot be the old file. The moved copy is the input of the sealed job further on.
  std::filesystem::rename(dir.file("notes.txt"), dir.file("original"));
  // No -m here: the suffix .lzss supplies the method, and what is left of the name becomes the
  // output.
  const process_result back = run_cli({"decode", "-q", dir.file("notes.txt.lzss")});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_TRUE(read_file(dir.file("notes.txt")) == source);

  // --seal names the output .zvk; decode strips it and reads the method from the header.
  ASSERT_EQ(run_cli({"encode", "-q", "--seal", "-m", "rle2", dir.file("original")}).exit_code, 0);
  // The name left after stripping .zvk is "original", which still exists, so the output is given
  // another one.
  ASSERT_EQ(
      run_cli({"decode", "-q", "-o", dir.file("unsealed"), dir.file("original.zvk")}).exit_code, 0);
  EXPECT_TRUE(read_file(dir.file("unsealed")) == source);

  // A sealed file under any name is still known by its header; it needs -o or -c for a name.
  std::filesystem::rename(dir.file("original.zvk"), dir.file("mystery"));
  const process_result sealed_out = run_cli({"decode", "-q", "-c", dir.file("mystery")});
  EXPECT_EQ(sealed_out.exit_code, 0) << sealed_out.err;
  EXPECT_TRUE(to_bytes(sealed_out.out) == source);

  // A raw file without a known suffix needs -m, and -o or -c.
  write_file(dir.file("raw.bin"), read_file(dir.file("notes.txt.lzss")));
  // The bytes are the same as in notes.txt.lzss, which decoded above; only the name differs, so
  // the refusal is due to the name alone.
  const process_result unknown = run_cli({"decode", "-q", dir.file("raw.bin")});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_TRUE(contains(unknown.err, "-m METHOD")) << unknown.err;
  // Now the method is known, but .bin is no suffix to strip, so the output still has no name and
  // the message asks for that instead.
  const process_result unnamed = run_cli({"decode", "-q", "-m", "lzss", dir.file("raw.bin")});
  EXPECT_EQ(unnamed.exit_code, 1);
  EXPECT_TRUE(contains(unnamed.err, "-o DEST or -c")) << unnamed.err;
  EXPECT_EQ(run_cli({"decode", "-q", "-m", "lzss", "-o", dir.file("raw.out"), dir.file("raw.bin")})
                .exit_code,
            0);
  EXPECT_TRUE(read_file(dir.file("raw.out")) == source);
}

TEST(Cli, ExistingOutputsAreKeptWithoutForceAndRmRemovesTheSource) {
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("new"));
  write_file(dir.file("in.invert"), to_bytes("old"));
  // The default output name is already taken by in.invert, and the message must give both that
  // path and the option that overrides it.
  const process_result kept = run_cli({"encode", "-q", "-m", "invert", dir.file("in")});
  EXPECT_EQ(kept.exit_code, 1);
  EXPECT_TRUE(contains(kept.err, dir.file("in.invert")) && contains(kept.err, "-f")) << kept.err;
  EXPECT_EQ(to_text(read_file(dir.file("in.invert"))), "old");

  EXPECT_EQ(run_cli({"encode", "-q", "-f", "--rm", "-m", "invert", dir.file("in")}).exit_code, 0);
  // Each byte is complemented: n, e, w are 6E 65 77, which become 91 9A 88. The old content is
  // gone, so -f did replace it.
  EXPECT_EQ(hex_of(read_file(dir.file("in.invert"))), "91 9A 88");
  EXPECT_FALSE(exists(dir.file("in")));
  // Nothing but the output is left in the directory: no temporary file.
  EXPECT_EQ(cli_process::names_in(dir.path()), std::vector<std::string>{"in.invert"});

  // A failed job removes nothing: the source stays when its output could not be made.
  write_file(dir.file("bad.lzari"), from_hex("FF FF FF 7F 01"));
  // Status 3 stands for coded input that cannot be decoded, as opposed to 1 for refusals and file
  // errors.
  EXPECT_EQ(run_cli({"decode", "-q", "--rm", dir.file("bad.lzari")}).exit_code, 3);
  EXPECT_TRUE(exists(dir.file("bad.lzari")));
  EXPECT_FALSE(exists(dir.file("bad")));

  // The output may not be the source itself, -f or not.
  write_file(dir.file("same"), to_bytes("x"));
  EXPECT_EQ(
      run_cli({"encode", "-q", "-f", "-m", "invert", "-o", dir.file("same"), dir.file("same")})
          .exit_code,
      1);
  // The refusal has to come before the file is opened for writing, or the source would already be
  // cut or changed.
  EXPECT_EQ(to_text(read_file(dir.file("same"))), "x");
}

TEST(Cli, FileErrorsNameTheFileAndTouchNothing) {
  temp_dir dir;
  // A readable source, so in the rows that use it the fault lies in the method or the password
  // file and the message must come from there.
  write_file(dir.file("in"), to_bytes("x"));
  ::mkfifo(dir.file("fifo").c_str(), 0600);
  struct error_case {
    const char* name;
    std::vector<std::string> args;
    std::string expected;   // part of the message
    std::string untouched;  // a path that must not exist afterwards
  };
  // The FIFO has nobody at its other end, so an ordinary blocking open would hang; the rows using
  // it, once as source and once as password file, would then never finish. The directory row names
  // its output with -o, which gives it a path to check.
  const error_case cases[] = {
      {"missing source",
       {"encode", "-q", "-m", "invert", dir.file("absent")},
       dir.file("absent") + "\": No such file or directory",
       dir.file("absent.invert")},
      {"directory source",
       {"encode", "-q", "-m", "invert", "-o", dir.file("o2"), dir.path().string()},
       "directory",
       dir.file("o2")},
      {"fifo source (refused at once)",
       {"encode", "-q", "-m", "invert", dir.file("fifo")},
       "not a regular file",
       dir.file("fifo.invert")},
      {"no decoder",
       {"decode", "-q", "-m", "nibble", "-o", dir.file("o4"), dir.file("in")},
       "Nibble",
       dir.file("o4")},
      {"unreadable password file",
       {"encode", "-q", "-m", "addsub", "-p", dir.file("nokey"), dir.file("in")},
       dir.file("nokey"),
       dir.file("in.addsub")},
      {"fifo password file without a writer (refused at once)",
       {"encode", "-q", "-m", "addsub", "-p", dir.file("fifo"), dir.file("in")},
       "\": nothing came from it: it is a pipe with no writer",
       dir.file("in.addsub")},
  };
  for (const error_case& c : cases) {
    const process_result result = run_cli(c.args);
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_TRUE(contains(result.err, c.expected)) << c.name << ": " << result.err;
    EXPECT_FALSE(exists(c.untouched)) << c.name;
  }
}

// An output that is a device or a FIFO is written as it is: nothing is moved over it, -f or
// not, and a write error there is still an error.
TEST(Cli, DeviceAndFifoOutputsAreWrittenNotReplaced) {
  temp_dir dir;
  write_file(dir.file("in"), repeated("to a device ", 9000));
  // Shared by all the stat calls below, which check what kind of file the output path is after
  // each job.
  struct stat info {};
  // Devices of the test's own (root may make them), so that a fault here cannot harm the
  // system's; /dev/null, which the test only writes to, otherwise.
  const bool own_devices = ::geteuid() == 0 &&
                           ::mknod(dir.file("full").c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0 &&
                           ::mknod(dir.file("null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  // Making device nodes takes privileges that even root may lack, for instance in a container. If
  // either node could not be made, this part is passed over and the rest of the test still runs.
  if (own_devices) {
    const process_result full =
        run_cli({"encode", "-q", "-f", "-m", "lzss", "-o", dir.file("full"), dir.file("in")});
    // Every write to this device fails for lack of space. The error has to survive up to the exit
    // status, and it counts as 1, a file error, not as bad coded input.
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_TRUE(contains(full.err, "No space left on device")) << full.err;
    ASSERT_EQ(::stat(dir.file("full").c_str(), &info), 0);
    // Had a finished temporary file been renamed over the path, this would now be a regular file.
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(run_cli({"encode", "-q", "-f", "-m", "lzss", "-o", dir.file("null"), dir.file("in")})
                  .exit_code,
              0);
    ASSERT_EQ(::stat(dir.file("null").c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
  }
  // No -f is given although /dev/null exists: the rule about existing outputs applies to regular
  // files, not to a device.
  EXPECT_EQ(run_cli({"encode", "-q", "-m", "lzss", "-o", "/dev/null", dir.file("in")}).exit_code,
            0);
  // The same job with --seal is refused: sealed output is not written to a device.
  EXPECT_EQ(run_cli({"encode", "-q", "-m", "lzss", "--seal", "-o", "/dev/null", dir.file("in")})
                .exit_code,
            1);

  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Without a reader the job is refused at once rather than waiting for one.
  EXPECT_EQ(run_cli({"encode", "-q", "-f", "-m", "lzss", "-o", fifo, dir.file("in")}).exit_code, 1);
  // The refused job has neither removed the FIFO nor put a regular file in its place, even with
  // -f.
  ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST(Cli, UsageErrorsAreOneLineAndAHint) {
  temp_dir dir;
  // Both files exist, so no row can fail because a source is missing.
  write_file(dir.file("a"), to_bytes("x"));
  write_file(dir.file("b"), to_bytes("y"));
  struct usage_case {
    std::vector<std::string> args;
    std::string expected;
  };
  // The two "twice" rows show that an option is recognised as repeated however it is spelled: -m
  // lzss, -mlzss and --method=lzss all set the same one. The heading row uses text that list does
  // print, but which names no method.
  const usage_case cases[] = {
      {{"frobnicate"}, "frobnicate"},
      {{"encode", "-m", "nosuch", dir.file("a")}, "nosuch"},
      {{"encode", dir.file("a")}, "-m METHOD"},
      {{"encode", "-x", "-m", "lzss", dir.file("a")}, "-x"},
      {{"encode", "--frob", "-m", "lzss", dir.file("a")}, "--frob"},
      {{"encode", "-m", "lzss", "-m", "lzw", dir.file("a")}, "twice"},
      {{"encode", "-mlzss", "--method=lzss", dir.file("a")}, "twice"},
      {{"encode", "-m", "lzss", "-o", dir.file("o"), dir.file("a"), dir.file("b")}, "one output"},
      {{"encode", "-m", "lzss", "-c", "--rm", dir.file("a")}, "--rm"},
      {{"encode", "-m", "lzss", "-j", "0", dir.file("a")}, "-j"},
      {{"encode", "-m", "-- Compression --", dir.file("a")}, "heading"},
      {{"encode", "-m"}, "needs a value"},
      {{"decode", "--seal", dir.file("a")}, "--seal"},
      {{"encode", "--password=x", "-m", "xor", dir.file("a")}, "never taken on the command line"},
  };
  for (const usage_case& c : cases) {
    const process_result result = run_cli(c.args);
    EXPECT_EQ(result.exit_code, 1) << c.expected;
    EXPECT_TRUE(contains(result.err, c.expected)) << result.err;
    // Two newlines: the message itself, then the hint that points to --help. A message that grew a
    // second line would fail here.
    EXPECT_EQ(line_count(result.err), 2) << result.err;
    EXPECT_TRUE(contains(result.err, "--help")) << result.err;
  }
  // Several rows name lzss and this file. None may have started coding before its error was found.
  EXPECT_FALSE(exists(dir.file("a.lzss")));
}

TEST(Cli, OptionsFollowGetoptConventions) {
  temp_dir dir;
  // The name looks just like an option, so it can be given as a bare argument only after --.
  write_file(dir.file("-x"), to_bytes("dash"));
  write_file(dir.file("plain"), to_bytes("plain"));
  // Bundled flags, a value glued to its option, --name=value, options after the files, and
  // -- before a file whose name starts with a dash.
  const process_result bundled = run_cli({"encode", "-qf", "-minvert", dir.file("plain")});
  EXPECT_EQ(bundled.exit_code, 0) << bundled.err;
  // plain.invert exists from the run above, so this succeeds only if --force is understood after
  // the file name.
  const process_result late =
      run_cli({"encode", dir.file("plain"), "--method=invert", "--force", "-q"});
  EXPECT_EQ(late.exit_code, 0) << late.err;
  const process_result index =
      run_cli({"encode", "-q", "-m", "13", "-o", dir.file("by_index"), dir.file("plain")});
  EXPECT_EQ(index.exit_code, 0) << index.err;
  // Shows that method 13 is invert: the same source gives the same bytes by index and by name.
  EXPECT_TRUE(read_file(dir.file("by_index")) == read_file(dir.file("plain.invert")));
  cli_process::options dashed;
  // Running inside the directory lets the argument be the bare -x. A full path would start with a
  // slash and would not test the -- rule.
  dashed.cwd = dir.path().string();
  dashed.args = {"encode", "-q", "-m", "invert", "--", "-x"};
  EXPECT_EQ(cli_process::run(dashed).exit_code, 0);
  EXPECT_TRUE(exists(dir.file("-x.invert")));
}

TEST(Cli, TheOldTwoPathFormGetsAClearMessage) {
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("abc"));
  // The second path does not exist. Instead of reporting it as a missing source, the program must
  // suggest -o followed by that very path.
  const process_result old =
      run_cli({"encode", "-q", "-m", "lzss", dir.file("in"), dir.file("out")});
  EXPECT_EQ(old.exit_code, 1);
  EXPECT_TRUE(contains(old.err, "-o " + dir.file("out"))) << old.err;
  // Neither the name the old form meant nor the one made from the suffix is written: the job is
  // refused before the first file is coded.
  EXPECT_FALSE(exists(dir.file("out")));
  EXPECT_FALSE(exists(dir.file("in.lzss")));
}

TEST(Cli, HelpForEachCommandListAndVersion) {
  const process_result help = run_cli({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* option : {"--stdout", "--seal", "--keep-partial", "--jobs", "--trace", "--rm"})
    EXPECT_TRUE(contains(help.out, option)) << option;
  for (const char* command : {"encode", "decode", "test"}) {
    const process_result one = run_cli({command, "--help"});
    EXPECT_EQ(one.exit_code, 0);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // help begins with the usage line of its own command.
    EXPECT_EQ(one.out.rfind(std::string("Usage: zorvak-cli ") + command, 0), 0u) << one.out;
  }
  const process_result list = run_cli({"list"});
  EXPECT_EQ(list.exit_code, 0);
  for (const char* text : {"Arithmetic", "RLE Method 2", "-- Plain Text --", "XXEncode"})
    EXPECT_TRUE(contains(list.out, text)) << text;
  EXPECT_EQ(line_count(list.out), 21);  // heading line + 20 entries
  EXPECT_TRUE(contains(run_cli({"--version"}).out, "zorvak-cli"));
}

TEST(Cli, PasswordsComeFromFileEnvironmentOrPrompt) {
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("abcd"));
  write_file(dir.file("key"), to_bytes("key\r\n"));  // CR LF is read as LF, and LF is kept
  const process_result from_file =
      run_cli({"encode", "-m", "addsub", "-p", dir.file("key"), dir.file("in")});
  ASSERT_EQ(from_file.exit_code, 0) << from_file.err;
  // Each byte is the sum of a source byte and a password byte: 61+6B is CC, 62+65 is C7, 63+79 is
  // DC, and 64+0A is 6E. The last one shows that the line feed belongs to the password and the
  // carriage return does not; with a three-byte password the key would start over and give 64+6B,
  // CF.
  EXPECT_EQ(hex_of(read_file(dir.file("in.addsub"))), "CC C7 DC 6E");
  // The line break is only warned about: the job above succeeded with it as part of the password.
  EXPECT_TRUE(contains(from_file.err, "line break") &&
              contains(from_file.err, "part of the password"))
      << from_file.err;
  // The same job under -q must not warn. It needs -f because in.addsub is there from the first
  // run.
  EXPECT_FALSE(contains(
      run_cli({"encode", "-q", "-f", "-m", "addsub", "-p", dir.file("key"), dir.file("in")}).err,
      "line break"));

  // No -p here, so the password comes from the environment, where its final line feed is kept just
  // as it is in a file.
  ASSERT_EQ(run_cli({"encode", "-q", "-m", "xor", dir.file("in")}, {{"ZORVAK_PASSWORD", "key\n"}})
                .exit_code,
            0);
  // For this input xor is expected to give the same bytes as addsub did with the password from the
  // file.
  EXPECT_EQ(hex_of(read_file(dir.file("in.xor"))), "CC C7 DC 6E");

  // No password anywhere and no terminal to ask on.
  const process_result none =
      run_cli({"encode", "-q", "-m", "addsub", "-o", dir.file("c"), dir.file("in")});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_TRUE(contains(none.err, "ZORVAK_PASSWORD")) << none.err;
  // The password is settled before the output is made, so a refusal leaves no empty file behind.
  EXPECT_FALSE(exists(dir.file("c")));

  // An empty password is refused with the three ways of giving one, never "the password box".
  write_file(dir.file("empty"), {});
  // The same refusal is expected from an empty file and from a variable that is set but empty. The
  // vector is a temporary bound by the loop itself, so it lives until the last round.
  for (const auto& [args, env] :
       std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>>{
           {{"encode", "-q", "-m", "addsub", "-p", dir.file("empty"), "-o", dir.file("d"),
             dir.file("in")},
            {}},
           {{"encode", "-q", "-m", "addsub", "-o", dir.file("d"), dir.file("in")},
            {{"ZORVAK_PASSWORD", ""}}}}) {
    const process_result empty = run_cli(args, env);
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_TRUE(contains(empty.err, "-p FILE") && contains(empty.err, "ZORVAK_PASSWORD") &&
                contains(empty.err, "prompt"))
        << empty.err;
    EXPECT_FALSE(contains(empty.err, "password box")) << empty.err;
    EXPECT_FALSE(exists(dir.file("d")));
  }
}

TEST(Cli, PasswordPromptAsksTwiceWhenEncoding) {
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("abcd"));
  // A reference made with the password from the environment, so the prompt's result can be
  // compared without spelling out bytes.
  ASSERT_EQ(run_cli({"encode", "-q", "-m", "addsub", "-o", dir.file("expected"), dir.file("in")},
                    {{"ZORVAK_PASSWORD", "key"}})
                .exit_code,
            0);
  {
    // Each dialogue has its own block, so the first program and its terminal are gone before the
    // second one starts.
    cli_process::on_terminal cli({"encode", "-q", "-m", "addsub", dir.file("in")});
    ASSERT_TRUE(cli.wait_for_text("Password: "));
    // Echo must already be off when the prompt shows. Waiting for the prompt before typing matters
    // too: keys sent earlier could be echoed by the terminal and spoil the check of the shown
    // text.
    EXPECT_FALSE(cli.echo_on());
    cli.type("key\n");
    ASSERT_TRUE(cli.wait_for_text("again: "));
    cli.type("key\n");
    EXPECT_EQ(cli.wait(), 0) << cli.shown();
    EXPECT_TRUE(cli.echo_on());
    EXPECT_FALSE(contains(cli.shown(), "key")) << "the password is not echoed";
    // The reference password has no line feed, so equal files show that the Enter typed at the
    // prompt is not part of the password, unlike a line break in a password file.
    EXPECT_TRUE(read_file(dir.file("in.addsub")) == read_file(dir.file("expected")));
  }
  {
    cli_process::on_terminal cli(
        {"encode", "-q", "-m", "addsub", "-o", dir.file("other"), dir.file("in")});
    ASSERT_TRUE(cli.wait_for_text("Password: "));
    cli.type("key\n");
    ASSERT_TRUE(cli.wait_for_text("again: "));
    // Differs from the first entry only in its last letter, so the two entries must be compared in
    // full.
    cli.type("kex\n");
    EXPECT_EQ(cli.wait(), 1);
    EXPECT_TRUE(contains(cli.shown(), "differ")) << cli.shown();
    EXPECT_FALSE(exists(dir.file("other")));
  }
}

TEST(Cli, InterruptAtThePasswordPromptGivesTheEchoBack) {
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("abcd"));
  struct way_out {
    const char* name;
    std::string keys;  // typed at the prompt; empty: a signal from outside
    int signal;
  };
  for (const way_out& way : {way_out{"Ctrl-C", "\x03", SIGINT}, way_out{"SIGTERM", "", SIGTERM},
                             way_out{"SIGHUP", "", SIGHUP}, way_out{"Ctrl-\\", "\x1c", SIGQUIT}}) {
    cli_process::on_terminal cli({"encode", "-q", "-m", "xor", dir.file("in")});
    ASSERT_TRUE(cli.wait_for_text("Password: ")) << way.name;
    ASSERT_FALSE(cli.echo_on()) << way.name;
    // No Enter follows, so the program is still reading the password, with half a line pending,
    // when the signal arrives.
    cli.type("half");
    if (way.keys.empty())
      ::kill(cli.pid(), way.signal);
    else
      cli.type(way.keys);
    // The shell's convention for an end by signal: SIGINT is 2 and gives 130, SIGTERM is 15 and
    // gives 143.
    EXPECT_EQ(cli.wait(), 128 + way.signal) << way.name << ": " << cli.shown();
    // The terminal outlives the program, so echo left off would stay off for whatever the user
    // types next.
    EXPECT_TRUE(cli.echo_on()) << way.name;
    EXPECT_FALSE(exists(dir.file("in.xor"))) << way.name;
  }
  // End of input at the prompt (Ctrl-D) is a way out too.
  cli_process::on_terminal cli({"encode", "-q", "-m", "xor", dir.file("in")});
  ASSERT_TRUE(cli.wait_for_text("Password: "));
  // On an empty line this byte makes the terminal report end of input, so the password read is
  // empty and the job ends as an ordinary refusal with status 1, not as a signal.
  cli.type("\x04");
  EXPECT_EQ(cli.wait(), 1);
  EXPECT_TRUE(cli.echo_on());
  EXPECT_TRUE(contains(cli.shown(), "is empty")) << cli.shown();
}

TEST(Cli, HuffmanTraceNeverReachesStandardOutput) {
  temp_dir dir;
  const bytes source = repeated("huffman trace ", 50);
  write_file(dir.file("in"), source);
  ASSERT_EQ(run_cli({"encode", "-q", "-m", "huffman", dir.file("in")}).exit_code, 0);
  // The reference for the piped runs below, taken from a run that wrote to a file.
  const bytes coded = read_file(dir.file("in.huffman"));
  // Under -c standard output holds the coded bytes and nothing else, -q or not.
  for (const bool quiet : {true, false}) {
    std::vector<std::string> args{"encode", "-c", "-m", "huffman", dir.file("in")};
    // Goes in after the command word, which has to stay first.
    if (quiet) args.insert(args.begin() + 1, "-q");
    const process_result piped = run_cli(args);
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_TRUE(to_bytes(piped.out) == coded);
    // The trace is not moved to standard error either; without --trace it appears on neither
    // stream.
    EXPECT_FALSE(contains(piped.err, "huffman_encode"));
  }
  // --trace FILE gets them; --trace - is refused when the output is on standard output.
  ASSERT_EQ(run_cli({"encode", "-q", "-f", "-m", "huffman", "--trace=" + dir.file("trace"),
                     dir.file("in")})
                .exit_code,
            0);
  const std::string trace = to_text(read_file(dir.file("trace")));
  // The trace must begin with this text, with nothing before it. On failure only the first 80
  // characters are shown.
  EXPECT_EQ(trace.rfind("huffman_encode(): ", 0), 0u) << trace.substr(0, 80);
  EXPECT_TRUE(contains(trace, "End huffman_encode()\n"));
  EXPECT_EQ(
      run_cli({"encode", "-q", "-c", "-m", "huffman", "--trace", "-", dir.file("in")}).exit_code,
      1);
  // Without -c the coded bytes go to in.huffman, so standard output is free for the trace. The
  // coded file exists from before, hence -f.
  const process_result to_stdout =
      run_cli({"encode", "-q", "-f", "-m", "huffman", "--trace", "-", dir.file("in")});
  EXPECT_TRUE(contains(to_stdout.out, "build_tree_encoding()(): "));
}

TEST(Cli, ExitStatusIsTheWorstOfTheBatch) {
  temp_dir dir;
  write_file(dir.file("good"), to_bytes("abc"));
  ASSERT_EQ(run_cli({"encode", "-q", "-m", "lzari", dir.file("good")}).exit_code, 0);
  // Decoding good.lzari would collide with its own source, good. Under the new name the output is
  // ok, which the loop can delete between rounds.
  std::filesystem::rename(dir.file("good.lzari"), dir.file("ok.lzari"));
  write_file(dir.file("bad.lzari"),
             from_hex("FF FF FF 7F 01"));  // announces far more than it holds
  for (const char* jobs : {"1", "4"}) {
    // Without this the second round would find ok from the first one and refuse to overwrite it,
    // as there is no -f.
    std::filesystem::remove(dir.file("ok"));
    // On their own the three files would give 0, 1 and 3. The largest wins although neither the
    // first nor the second job has it, and it must be the same with one worker or four.
    const process_result batch = run_cli({"decode", "-q", "-j", jobs, dir.file("ok.lzari"),
                                          dir.file("absent.lzari"), dir.file("bad.lzari")});
    EXPECT_EQ(batch.exit_code, 3) << jobs << batch.err;
    EXPECT_TRUE(contains(batch.err, "Error occured in Tarnel")) << batch.err;
    EXPECT_TRUE(contains(batch.err, dir.file("absent.lzari"))) << batch.err;
    // The failures of the other two files neither stop this one nor undo it.
    EXPECT_EQ(to_text(read_file(dir.file("ok"))), "abc") << jobs;
    EXPECT_FALSE(exists(dir.file("bad")));
  }
}

TEST(Cli, LowMemoryEndsWithAMessageNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
#else
  temp_dir dir;
  write_file(dir.file("in"), repeated("memory ", 20000));
  for (const long limit : {16000L, 12000L}) {
    for (const char* method : {"dmc", "lzss", "huffman", "lzw"}) {
      // A run that fitted under the larger limit leaves its output behind. Removing it first means
      // that a file found after a failure came from the run being checked.
      std::filesystem::remove(dir.file(std::string("in.") + method));
      cli_process::options o;
      o.args = {"encode", "-q", "-f", "-m", method, dir.file("in")};
      o.address_space_kib = limit;
      const cli_process::result r = cli_process::run(o);
      // Either it fits, or it ends as code 2 with a message; never an abort.
      if (r.exit_code == 0) continue;
      // Status 2 is for running out of memory, apart from 1 for refusals and 3 for bad input. An
      // abort would give another status and the text "terminate called", which is looked for next.
      EXPECT_EQ(r.exit_code, 2) << method << " at " << limit << ": " << r.err;
      EXPECT_FALSE(contains(r.err, "terminate called")) << r.err;
      EXPECT_TRUE(contains(r.err, "memory")) << r.err;
      // A job that ran out of memory part of the way must not leave an incomplete file under the
      // output's name.
      EXPECT_FALSE(exists(dir.file(std::string("in.") + method)));
    }
  }
#endif
}

}  // namespace

namespace {

// The bash completion offers the commands, the options, the method aliases and, for decode,
// the files that carry a method's suffix.
TEST(Cli, BashCompletionOffersCommandsMethodsAndCodedFiles) {
  if (std::system("bash --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "bash not found";
  temp_dir dir;
  write_file(dir.file("notes.txt"), to_bytes("x"));
  write_file(dir.file("notes.txt.lzss"), to_bytes("x"));
  const std::string cli_dir = std::filesystem::path(ZORVAK_CLI_PATH).parent_path().string();
  // Plays the part of an interactive shell: a script loads the completion, sets the words typed so
  // far and the position of the one being completed, calls the completion function and prints the
  // offers on one line, joined by spaces. Positions count from 0 with the program's name, so in
  // "zorvak-cli encode -m lz" the word lz is number 3.
  auto complete = [&](const std::string& words, int index) {
    const std::string script = dir.file("complete.sh");
    // The directory of the built program comes first in PATH, so a completion that runs zorvak-cli
    // by name gets this one and not an installed one.
    write_file(script, to_bytes("shopt -s extglob\nsource '" + std::string(ZORVAK_SOURCE_DIR) +
                                "/cli/zorvak-cli.bash'\nPATH='" + cli_dir + "':$PATH\ncd '" +
                                dir.path().string() + "'\nCOMP_WORDS=(" + words +
                                ")\nCOMP_CWORD=" + std::to_string(index) +
                                "\n_zorvak_cli\necho \"${COMPREPLY[*]}\"\n"));
    const std::string out_file = dir.file("reply");
    // The status is not used. Standard error goes into the reply as well, so a complaint from the
    // shell makes the comparison fail and is shown there.
    [[maybe_unused]] const int status =
        std::system(("bash '" + script + "' > '" + out_file + "' 2>&1").c_str());
    return to_text(read_file(out_file));
  };
  EXPECT_EQ(complete("zorvak-cli en", 1), "encode\n");
  EXPECT_EQ(complete("zorvak-cli encode -m lz", 3), "lzari lzhuf lzss lzw\n");
  EXPECT_EQ(complete("zorvak-cli encode --ke", 2), "--keep\n");
  // The same prefix gave a single offer for encode above: the options offered depend on the
  // command word.
  EXPECT_EQ(complete("zorvak-cli decode --ke", 2), "--keep --keep-partial\n");
  // notes.txt starts with the same letters but has no method's suffix, so it is not offered.
  EXPECT_EQ(complete("zorvak-cli decode notes", 2), "notes.txt.lzss\n");
  EXPECT_EQ(complete("zorvak-cli co", 1), "compare\n");
  EXPECT_EQ(complete("zorvak-cli compare --format j", 3), "json jsonl\n");
  EXPECT_EQ(complete("zorvak-cli compare --f", 2), "--format\n");
}

}  // namespace
