// The window coders on several threads keep within the memory they promise (the library's
// header, docs/architecture.md): zorvak-cli encodes a source long enough to fill every chunk
// in flight, as a process of its own, and its high-water mark is what the system counted for
// it, threads, stacks, trees and buffers included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/common/coding_threads.h"
#include "testing/corpus.h"
#include "tests/support/test_support.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

#if defined(__linux__)
// Runs zorvak-cli with these arguments, its output thrown away; its peak resident size in KiB,
// or -1 where it did not end with status 0.
long peak_kib_of_cli(const std::vector<std::string>& args) {
  std::vector<std::string> all{ZORVAK_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;  // KiB on Linux
}
#endif

TEST(MemoryBound, PeakStaysUnderTheStatedBoundAtEveryThreadCount) {
#if !defined(__linux__)
  GTEST_SKIP() << "the peak is read from the system's accounting of a child (Linux)";
#else
  if (sanitized) GTEST_SKIP() << "a sanitizer's shadow memory is no measure of the coder's";
  temp_dir dir;
  // More than the chunks in flight hold on every count (4 of 8.4 M positions on two threads,
  // 24 of 1.2 M on sixty-four or more), so that every chunk is made and used.
  write_file(dir.file("source"), make_corpus(corpus_kind::text, std::size_t{40} << 20));
  const struct {
    int threads;
    long bound_mib;
  } cases[] = {{2, 160}, {15, 180}, {64, 180}, {coding::max_coding_threads, 180}};
  for (const char* method : {"lzhuf", "lzss"}) {
    for (const auto& c : cases) {
      const long peak = peak_kib_of_cli({"encode", "-m", method, "-T", std::to_string(c.threads),
                                         "-f", "-o", dir.file("coded"), dir.file("source")});
      ASSERT_GT(peak, 0) << method << " on " << c.threads << " threads did not run";
      EXPECT_LT(peak, c.bound_mib * 1024)
          << method << " on " << c.threads << " threads peaked at " << peak / 1024.0 << " MiB";
    }
  }
#endif
}

}  // namespace
