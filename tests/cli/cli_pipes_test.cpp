// zorvak-cli in pipes, in batches and under signals: every method both ways through standard
// input and output, -j, many jobs racing for one output, a signal in the middle of a job, and
// --keep-partial.
#include <gtest/gtest.h>

#include "tests/cli/cli_process.h"
#include "tests/support/test_support.h"

namespace {

// prefix followed by n in decimal.
std::string numbered(std::string prefix, int n) {
  prefix += std::to_string(n);
  return prefix;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool exists(const std::string& path) {
  return std::filesystem::exists(path);
}

// A source with text, runs and every byte value, long enough to fill several buffers.
bytes mixed_source() {
  // The three parts pull codecs different ways: lines that repeat, one long run of a single byte,
  // and a stretch that steps through byte values. The text alone would leave run coding and
  // non-text bytes hardly tested.
  bytes data = repeated("Some text that repeats, with a few changes 0123456789.\n", 1500);
  data = data + repeat(5000, 'x') + counting(0, 256 * 40);
  return data;
}

// Setting input makes cli_process::run write it from a second thread and then close the pipe, so
// the program sees end of input even when the bytes are empty. The child drops any inherited
// ZORVAK_PASSWORD, so a password reaches it only through env.
cli_process::result run_piped(std::vector<std::string> args, const bytes& input,
                              std::map<std::string, std::string> env = {}) {
  cli_process::options o;
  o.args = std::move(args);
  o.input = input;
  o.env = std::move(env);
  return cli_process::run(o);
}

TEST(CliPipes, EveryMethodWorksThroughStandardInputAndOutput) {
  temp_dir dir;
  const bytes source = mixed_source();
  write_file(dir.file("in"), source);
  // The same password goes to every method, so the loop need not know which of them use one.
  const std::map<std::string, std::string> key{{"ZORVAK_PASSWORD", "pipe key"}};
  MethodIndex index = 0;
  for (const method_entry& entry : method_table()) {
    const MethodIndex method = index++;
    if (entry.is_heading()) continue;
    const std::string alias = entry.alias;
    const std::string coded_path = dir.file("in." + alias);
    // The file encode comes first because its output is the reference for both pipe runs. It lands
    // beside the source as "in." plus the alias, and is decoded again by path below.
    ASSERT_EQ(run_cli({"encode", "-q", "-m", alias, dir.file("in")}, key).exit_code, 0) << alias;
    const bytes coded = read_file(coded_path);
    // Standard input to standard output, without naming - and with it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"encode", "-q", "-m", alias},
          std::vector<std::string>{"encode", "-q", "-m", alias, "-"}}) {
      const cli_process::result piped = run_piped(args, source, key);
      ASSERT_EQ(piped.exit_code, 0) << alias << ": " << piped.err;
      EXPECT_TRUE(piped.out == coded) << alias << ": a pipe gives other bytes than a file";
    }
    // Methods that cannot decode have had their encode checks by now and skip only the way back.
    if (!entry.can(job_direction::decode)) continue;
    const cli_process::result back = run_piped({"decode", "-q", "-m", alias}, coded, key);
    ASSERT_EQ(back.exit_code, 0) << alias << ": " << back.err;
    EXPECT_TRUE(back.out == source) << alias;
    // A file decoded to standard output with -c.
    const process_result to_stdout = run_cli({"decode", "-q", "-c", coded_path}, key);
    // This decode has no -m, unlike the piped one, so the program must settle the method from the
    // file it is given.
    EXPECT_EQ(to_stdout.exit_code, 0) << alias;
    EXPECT_TRUE(to_bytes(to_stdout.out) == source) << alias;
    (void)method;
  }
  // The count is the source "in" plus one coded file for each of 17 methods, so a method added to
  // the table changes it. Piped runs add nothing here, as their output is captured in a directory
  // of their own.
  EXPECT_EQ(cli_process::names_in(dir.path()).size(), 18u) << "no temporary file is left";
}

TEST(CliPipes, BatchesCodeEveryFileWithOrWithoutJobs) {
  temp_dir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back(dir.file(numbered("f", i)));
    // Each file has its own text and its own repeat argument, from 500 for the first to 2600 for
    // the last, so outputs swapped between jobs would not compare equal.
    write_file(files.back(), repeated(numbered("file ", i) + " ", 500 + i * 300));
  }
  for (const char* jobs : {"1", "4"}) {
    std::vector<std::string> encode{"encode", "-q", "-f", "-m", "lzhuf", "-j", jobs};
    encode.insert(encode.end(), files.begin(), files.end());
    ASSERT_EQ(run_cli(encode).exit_code, 0) << jobs;
    std::vector<std::string> decode{"decode", "-q", "--rm", "-j", jobs};
    for (const std::string& file : files) {
      // Moving the source away frees its name for the decoder and makes sure the comparison below
      // reads a decoded file, not the untouched original.
      std::filesystem::rename(file, file + ".orig");
      decode.push_back(file + ".lzhuf");
    }
    const process_result back = run_cli(decode);
    ASSERT_EQ(back.exit_code, 0) << back.err;
    for (const std::string& file : files) {
      EXPECT_TRUE(read_file(file) == read_file(file + ".orig")) << file;
      EXPECT_FALSE(exists(file + ".lzhuf")) << "--rm removes the source once its output is done";
      // With the copies gone the directory is as it was before the pass, and the decoded files
      // serve as sources for the next pass and for the -v check.
      std::filesystem::remove(file + ".orig");
    }
  }
  // -v gives one line per file, also from the jobs of -j.
  std::vector<std::string> verbose{"test", "-v", "-j", "3"};
  std::vector<std::string> encode{"encode", "-q", "-m", "rle1"};
  encode.insert(encode.end(), files.begin(), files.end());
  ASSERT_EQ(run_cli(encode).exit_code, 0);
  for (const std::string& file : files) verbose.push_back(file + ".rle1");
  const process_result tested = run_cli(verbose);
  EXPECT_EQ(tested.exit_code, 0) << tested.err;
  // Lines are counted, not compared in order, since parallel jobs may finish in any order.
  EXPECT_EQ(std::count(tested.out.begin(), tested.out.end(), '\n'), 8) << tested.out;
  EXPECT_EQ(std::count(tested.err.begin(), tested.err.end(), '\n'), 8) << tested.err;
  EXPECT_TRUE(contains(tested.err, "MB/s")) << tested.err;
}

TEST(CliPipes, ManyJobsOntoOneNewOutputHaveOneWinner) {
  temp_dir dir;
  constexpr int contenders = 8;
  std::vector<bytes> expected;
  for (int i = 0; i < contenders; ++i) {
    const std::string source = dir.file(numbered("s", i));
    write_file(source, repeated(numbered("contender ", i) + "\n", 40000));
    // Coding to standard output with -c gives the expected bytes without adding a file to the
    // directory, which is counted at the end.
    expected.push_back(to_bytes(run_cli({"encode", "-q", "-c", "-m", "lzss", source}).out));
  }
  std::vector<std::unique_ptr<cli_process::running>> racers;
  for (int i = 0; i < contenders; ++i) {
    cli_process::options o;
    o.args = {"encode", "-q", "-m", "lzss", "-o", dir.file("shared"), dir.file(numbered("s", i))};
    racers.push_back(std::make_unique<cli_process::running>(o));
    // Closing the pipe before the next fork keeps later racers from inheriting its write end.
    racers.back()->close_input();
  }
  int winners = 0;
  int winner = -1;
  for (int i = 0; i < contenders; ++i) {
    // Waiting in index order is no obstacle to the others, because their output goes to files and
    // cannot block on a reader.
    const cli_process::result r = racers[i]->wait();
    if (r.exit_code == 0) {
      ++winners;
      winner = i;
    } else {
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_TRUE(contains(r.err, dir.file("shared"))) << r.err;
    }
  }
  // This has to stop the test on failure: with no winner, winner is still -1 and would index
  // outside expected.
  ASSERT_EQ(winners, 1);
  EXPECT_TRUE(read_file(dir.file("shared")) == expected[winner]);
  const auto names = cli_process::names_in(dir.path());
  // Eight sources and the shared output make nine names.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(contenders + 1)) << "no temporary file is left";
}

TEST(CliPipes, ASignalMidJobLeavesNoFileAndTheOldOutputIntact) {
  // SIGKILL too: the output is an unnamed file until it is complete.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    temp_dir dir;
    write_file(dir.file("out"), to_bytes("old output"));
    cli_process::options o;
    o.args = {"encode", "-q", "-f", "-m", "lzss", "-o", dir.file("out"), "-"};
    cli_process::running job(o);
    // The job has started once it holds its output open; it then waits for more input.
    ASSERT_TRUE(job.feed(repeated("half of the input ", 20000)));
    // The job's captured standard output and error lie in another directory, so only a file opened
    // in dir ends this wait.
    ASSERT_TRUE(cli_process::wait_for_open_output(job.pid(), dir.path()));
    ::kill(job.pid(), signal);
    const cli_process::result r = job.wait();
    // A death by signal is reported as 128 plus its number, so SIGTERM (15) gives 143 and SIGKILL
    // (9) gives 137. A job that hung would give -1.
    EXPECT_EQ(r.exit_code, 128 + signal) << r.err;
    EXPECT_EQ(cli_process::names_in(dir.path()), std::vector<std::string>{"out"}) << signal;
    EXPECT_EQ(to_text(read_file(dir.file("out"))), "old output");
  }
  // Standard input spooled for a two-pass encoder: a signal while it waits for input leaves
  // nothing either.
  temp_dir dir;
  cli_process::options o;
  o.args = {"encode", "-q", "-m", "arith", "-o", dir.file("out"), "-"};
  cli_process::running job(o);
  ASSERT_TRUE(job.feed(repeated("spooled ", 20000)));
  ::kill(job.pid(), SIGTERM);
  EXPECT_EQ(job.wait().exit_code, 128 + SIGTERM);
  // Not even "out" may exist, as there was no earlier output to keep.
  EXPECT_TRUE(cli_process::names_in(dir.path()).empty());
}

TEST(CliPipes, KeepPartialKeepsWhatWasDecodedBeforeTheFault) {
  temp_dir dir;
  const bytes source = repeated("the readable part of a damaged file\n", 3000);
  write_file(dir.file("doc"), source);
  ASSERT_EQ(run_cli({"encode", "-q", "-m", "lzari", dir.file("doc")}).exit_code, 0);
  bytes coded = read_file(dir.file("doc.lzari"));
  coded.resize(coded.size() / 2);  // cut short: the decoder runs out of input
  // The new name makes the decoder write "cut", clear of "doc", which still exists.
  write_file(dir.file("cut.lzari"), coded);

  const process_result removed = run_cli({"decode", "-q", dir.file("cut.lzari")});
  EXPECT_EQ(removed.exit_code, 3) << removed.err;
  // The second decode has no -f, so it also relies on this name being free.
  EXPECT_FALSE(exists(dir.file("cut")));

  const process_result kept = run_cli({"decode", "-q", "--keep-partial", dir.file("cut.lzari")});
  EXPECT_EQ(kept.exit_code, 3) << kept.err;
  ASSERT_TRUE(exists(dir.file("cut")));
  const bytes partial = read_file(dir.file("cut"));
  // Half the coded stream should yield well over a quarter of the source; without this bound an
  // almost empty output would pass the comparison below.
  ASSERT_GT(partial.size(), source.size() / 4);
  // What came before the fault is the source's own beginning.
  const std::size_t sound = partial.size() / 2;
  // Only the first half of the partial output is compared, which leaves out the bytes decoded
  // close to the cut.
  EXPECT_TRUE(std::equal(partial.begin(), partial.begin() + sound, source.begin()));
  EXPECT_TRUE(contains(kept.err, "--keep-partial")) << kept.err;
}

}  // namespace
