// What zorvak-cli does to the files around a job: the question before a file is replaced, the
// source removed only if it is still the file that was coded, devices written to only when
// named, the source's time kept, sealed files one after another, and damaged sealed names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/cli/cli_process.h"
#include "tests/support/test_support.h"

namespace {

// A path as the messages quote it. (Appended rather than "\"" + path: GCC 12 warns of an
// overlap it imagines when a literal goes in front of a temporary string.)
std::string quoted_path(const std::string& path) {
  std::string text = "\"";
  text += path;
  text += '"';
  return text;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool exists(const std::string& path) {
  return std::filesystem::exists(path) || std::filesystem::is_symlink(path);
}

// On a terminal an existing output is asked about (y/N), as gzip and zstd do; without one the
// job is refused and nothing is written.
TEST(CliFiles, AnExistingOutputIsAskedAboutOnATerminal) {
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("abc"));
  write_file(dir.file("in.invert"), to_bytes("old"));
  for (const std::string answer : {"n", "y"}) {
    cli_process::on_terminal cli({"encode", "-m", "invert", dir.file("in")});
    ASSERT_TRUE(cli.wait_for_text("already exists; replace it? (y/N) ")) << cli.shown();
    cli.type(answer + "\n");
    EXPECT_EQ(cli.wait(), answer == "y" ? 0 : 1) << cli.shown();
    EXPECT_EQ(hex_of(read_file(dir.file("in.invert"))), answer == "y" ? "9E 9D 9C" : "6F 6C 64");
  }
  write_file(dir.file("in.invert"), to_bytes("old"));
  const process_result refused = run_cli({"encode", "-m", "invert", dir.file("in")});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(contains(refused.err, "exists; give -f to replace it")) << refused.err;
  EXPECT_EQ(to_text(read_file(dir.file("in.invert"))), "old");
}

// --rm removes the file that was coded, not another that took its name during the job, and a
// source it cannot remove is a failure.
TEST(CliFiles, RemoveTakesOnlyTheFileThatWasCoded) {
  temp_dir dir;
  write_file(dir.file("big"), repeated("a line of text that LZSS codes slowly enough\n", 400000));
  write_file(dir.file("other"), to_bytes("not coded"));
  cli_process::options o;
  o.args = {"encode", "-q", "--rm", "-m", "lzss", dir.file("big")};
  cli_process::running job(o);
  ASSERT_TRUE(cli_process::wait_for_open_output(job.pid(), dir.path()));
  std::filesystem::rename(dir.file("other"), dir.file("big"));
  const cli_process::result r = job.wait();
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "another file has taken its name")) << r.err;
  EXPECT_EQ(to_text(read_file(dir.file("big"))), "not coded");
  EXPECT_TRUE(exists(dir.file("big.lzss")));
}

// A device or a FIFO is written to only where the user named it: not under a name made from
// the source's, and not through a link, without -f.
TEST(CliFiles, DevicesAreWrittenToOnlyWhenNamed) {
  temp_dir dir;
  write_file(dir.file("t1.invert"), to_bytes("abc"));
  ASSERT_EQ(::mkfifo(dir.file("t1").c_str(), 0600), 0);
  const process_result derived = run_cli({"decode", dir.file("t1.invert")});
  EXPECT_EQ(derived.exit_code, 1);
  EXPECT_TRUE(contains(derived.err, "a device, a FIFO or a socket, which would be written to"))
      << derived.err;
  std::filesystem::create_symlink("/dev/null", dir.file("link"));
  const process_result linked = run_cli({"decode", "-o", dir.file("link"), dir.file("t1.invert")});
  EXPECT_EQ(linked.exit_code, 1);
  EXPECT_TRUE(contains(linked.err, "a symbolic link to a device")) << linked.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
  const process_result named = run_cli({"decode", "-o", "/dev/null", dir.file("t1.invert")});
  EXPECT_EQ(named.exit_code, 0) << named.err;
}

// The output takes the source's modification time, as gzip and zstd give it.
TEST(CliFiles, TheSourcesTimeIsKept) {
  temp_dir dir;
  write_file(dir.file("old"), to_bytes("written long ago"));
  const timespec times[2] = {{1000000000, 0}, {1000000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("old").c_str(), times, 0), 0);
  ASSERT_EQ(run_cli({"encode", "-q", "--seal", "-m", "lzss", dir.file("old")}).exit_code, 0);
  struct stat coded {};
  ASSERT_EQ(::stat(dir.file("old.zvk").c_str(), &coded), 0);
  EXPECT_EQ(coded.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(coded.st_mtim.tv_nsec, 500);
}

// Sealed files written one after another (-c with several files) decode as one stream, from a
// file and from a pipe; raw streams, which cannot be told apart, are refused.
TEST(CliFiles, SealedFilesOneAfterAnotherDecodeInOrder) {
  temp_dir dir;
  write_file(dir.file("a"), to_bytes("first file\n"));
  write_file(dir.file("b"), repeated("second file\n", 3000));
  const process_result both =
      run_cli({"encode", "-q", "--seal", "-m", "lzss", "-c", dir.file("a"), dir.file("b")});
  ASSERT_EQ(both.exit_code, 0) << both.err;
  const process_result third =
      run_cli({"encode", "-q", "--seal", "-m", "rle2", "-c", dir.file("a")});
  write_file(dir.file("all.zvk"), to_bytes(both.out + third.out));
  const std::string expected =
      "first file\n" + to_text(repeated("second file\n", 3000)) + "first file\n";

  const process_result from_file = run_cli({"decode", "-c", dir.file("all.zvk")});
  EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
  EXPECT_EQ(from_file.out, expected);
  const process_result from_pipe = run_cli({"decode", "-c"}, {}, both.out + third.out);
  EXPECT_EQ(from_pipe.exit_code, 0) << from_pipe.err;
  EXPECT_EQ(from_pipe.out, expected);
  const process_result junk = run_cli({"test", "-"}, {}, both.out + "junk");
  EXPECT_EQ(junk.exit_code, 3);
  EXPECT_TRUE(contains(junk.err, "are not a sealed stream")) << junk.err;

  const process_result raw = run_cli({"encode", "-m", "lzss", "-c", dir.file("a"), dir.file("b")});
  EXPECT_EQ(raw.exit_code, 1);
  EXPECT_TRUE(contains(raw.err, "cannot be told apart")) << raw.err;
  EXPECT_TRUE(raw.out.empty());
}

// A .zvk that is empty or does not begin with the container's magic is damaged (exit 3), and a
// header with flags or a check this version does not know says which.
TEST(CliFiles, DamagedSealedFilesSayWhatIsWrong) {
  temp_dir dir;
  write_file(dir.file("empty.zvk"), bytes{});
  write_file(dir.file("plain.zvk"), to_bytes("not sealed at all, just text"));
  struct expectation {
    const char* file;
    const char* says;
  };
  for (const expectation& e : {expectation{"empty.zvk", "is empty, so it is not a sealed file"},
                               expectation{"plain.zvk", "is not a sealed file"}}) {
    const process_result run = run_cli({"decode", "-c", dir.file(e.file)});
    EXPECT_EQ(run.exit_code, 3) << e.file;
    EXPECT_TRUE(contains(run.err, e.says)) << run.err;
  }
}

// What test writes on standard output must arrive: a full device is a failure.
TEST(CliFiles, AFullStandardOutputIsAFailure) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("abc"));
  ASSERT_EQ(run_cli({"encode", "-q", "--seal", "-m", "invert", dir.file("in")}).exit_code, 0);
  const int status = std::system((std::string("'") + ZORVAK_CLI_PATH + "' test '" +
                                  dir.file("in.zvk") + "' > /dev/full 2>/dev/null")
                                     .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// -r codes the files under a directory (not those coded already) and decodes those whose
// suffix says they are coded; --format json gives one record a file on standard output.
TEST(CliFiles, DirectoriesWithRecursiveAndRecordsInJson) {
  temp_dir dir;
  std::filesystem::create_directories(dir.file("tree/sub"));
  write_file(dir.file("tree/a"), to_bytes("one"));
  write_file(dir.file("tree/sub/b"), to_bytes("two"));
  const process_result plain = run_cli({"encode", "-m", "lzss", dir.file("tree")});
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_TRUE(contains(plain.err, "is a directory; give the files in it, or -r")) << plain.err;

  const process_result coded =
      run_cli({"encode", "-r", "-j", "1", "-m", "lzss", "--format", "json", dir.file("tree")});
  ASSERT_EQ(coded.exit_code, 0) << coded.err;
  EXPECT_TRUE(exists(dir.file("tree/a.lzss")));
  EXPECT_TRUE(exists(dir.file("tree/sub/b.lzss")));
  EXPECT_EQ(coded.out, "{\"file\":\"" + dir.file("tree/a") +
                           "\",\"command\":\"encode\",\"method\":\"LZSS\",\"alias\":\"lzss\","
                           "\"sealed\":false,\"output\":\"" +
                           dir.file("tree/a.lzss") + "\",\"input_bytes\":3,\"output_bytes\":4," +
                           coded.out.substr(coded.out.find("\"seconds\"")));
  EXPECT_NE(coded.out.find("\"result\":\"ok\",\"message\":null}\n{\"file\":\"" +
                           dir.file("tree/sub/b") + "\""),
            std::string::npos)
      << coded.out;

  // A second -r encode leaves the coded files alone; test finds only them.
  ASSERT_EQ(run_cli({"encode", "-q", "-r", "-f", "-m", "lzss", dir.file("tree")}).exit_code, 0);
  EXPECT_FALSE(exists(dir.file("tree/a.lzss.lzss")));
  write_file(dir.file("tree/bad.lzari"), to_bytes("\x05"));
  const process_result tested =
      run_cli({"test", "-r", "-j", "1", "--format", "json", dir.file("tree")});
  EXPECT_EQ(tested.exit_code, 3);
  EXPECT_EQ(std::count(tested.out.begin(), tested.out.end(), '\n'), 3) << tested.out;
  EXPECT_TRUE(contains(tested.out, "\"result\":\"damaged\"")) << tested.out;
}

// A closed standard output is not taken by the first file opened: the command says it is closed.
// A damaged sealed file's reason is given once, then what became of the output.
TEST(CliFiles, AClosedStandardOutputAndADamagedFileSayItOnce) {
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("some text to seal"));
  ASSERT_EQ(run_cli({"encode", "-q", "--seal", "-m", "lzss", dir.file("in")}).exit_code, 0);
  const int status = std::system((std::string("'") + ZORVAK_CLI_PATH + "' decode -c '" +
                                  dir.file("in.zvk") + "' >&- 2>'" + dir.file("err") + "'")
                                     .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(contains(to_text(read_file(dir.file("err"))), "standard output is closed"));

  bytes sealed = read_file(dir.file("in.zvk"));
  sealed.back() ^= 0x01;
  write_file(dir.file("bad.zvk"), sealed);
  const process_result damaged = run_cli({"decode", "-o", dir.file("out"), dir.file("bad.zvk")});
  EXPECT_EQ(damaged.exit_code, 3);
  const std::string reason = "does not match the sealed checksum";
  const std::size_t first = damaged.err.find(reason);
  ASSERT_NE(first, std::string::npos) << damaged.err;
  EXPECT_EQ(damaged.err.find(reason, first + 1), std::string::npos) << damaged.err;
  EXPECT_TRUE(contains(damaged.err, quoted_path(dir.file("out")) + " was not written"))
      << damaged.err;
}

}  // namespace
