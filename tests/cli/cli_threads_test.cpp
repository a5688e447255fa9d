// zorvak-cli -T: every thread count writes the bytes of one thread, for one file and for a
// batch that shares the cores among its jobs; a count it cannot take is a usage error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/corpus.h"
#include "tests/cli/cli_process.h"
#include "tests/support/test_support.h"

namespace {

// Long enough for the encoders to cut it into several chunks.
const bytes source = make_corpus(corpus_kind::text, 5 << 20);

// The output of -T 1 is the reference, and the others must match it byte for byte, so the way the
// work is divided must not show in the coded data.
TEST(CliThreads, EveryThreadCountWritesTheBytesOfOne) {
  temp_dir dir;
  write_file(dir.file("a"), source);
  for (const char* method : {"lzss", "lzari", "lzhuf"}) {
    const std::string one = dir.file(std::string("one.") + method);
    ASSERT_EQ(
        run_cli({"encode", "-q", "-m", method, "-T", "1", "-o", one, dir.file("a")}).exit_code, 0);
    // A count of 0 is accepted here, although -j 0 is a usage error.
    for (const char* threads : {"0", "3", "16"}) {
      const std::string many = dir.file(std::string("many.") + method);
      const process_result result =
          run_cli({"encode", "-q", "-f", "-m", method, "-T", threads, "-o", many, dir.file("a")});
      // This has to stop the test: after a failed run the comparison could read the file left by
      // the previous count.
      ASSERT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(read_file(many), read_file(one)) << method << ", -T " << threads;
    }
  }
}

TEST(CliThreads, ABatchWithJobsAndThreadsWritesTheSameBytes) {
  temp_dir dir;
  write_file(dir.file("a"), source);
  // The reversed copy has the same length but other content, so outputs swapped between two jobs
  // would be noticed.
  write_file(dir.file("b"), bytes(source.rbegin(), source.rend()));
  ASSERT_EQ(
      run_cli({"encode", "-q", "-m", "lzss", "-T", "1", "-j", "1", dir.file("a"), dir.file("b")})
          .exit_code,
      0);
  // Both references are read into memory now because the runs below overwrite these same files.
  const bytes a_one = read_file(dir.file("a.lzss"));
  const bytes b_one = read_file(dir.file("b.lzss"));
  // The first set leaves out -T and so tests the default count together with two jobs; the second
  // gives both numbers.
  for (const std::vector<std::string>& counts :
       {std::vector<std::string>{"-j", "2"}, std::vector<std::string>{"-j", "2", "-T", "4"}}) {
    std::vector<std::string> args{"encode", "-q", "-f", "-m", "lzss"};
    args.insert(args.end(), counts.begin(), counts.end());
    args.push_back(dir.file("a"));
    args.push_back(dir.file("b"));
    const process_result result = run_cli(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(read_file(dir.file("a.lzss")), a_one);
    EXPECT_EQ(read_file(dir.file("b.lzss")), b_one);
  }
}

TEST(CliThreads, ACountItCannotTakeIsAUsageError) {
  temp_dir dir;
  write_file(dir.file("a"), to_bytes("x"));
  // The empty string is passed as an argument of its own, so -T does have a value and it is the
  // value that must be refused. With 16 accepted above, 1025 shows that there is an upper limit
  // too.
  for (const char* threads : {"-1", "x", "1025", ""}) {
    const process_result result = run_cli({"encode", "-m", "lzss", "-T", threads, dir.file("a")});
    EXPECT_EQ(result.exit_code, 1) << threads;
    EXPECT_NE(result.err.find("-T takes a number of threads"), std::string::npos) << result.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.lzss")));
}

}  // namespace
