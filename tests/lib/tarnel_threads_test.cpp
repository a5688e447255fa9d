// Every method on many threads at once: each job's output must be the bytes the same job
// gives when it runs alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tarnel.h"
#include "testing/corpus.h"

namespace {

using bytes = std::vector<std::uint8_t>;

const char* const password = "thread key";

struct job {
  int method;
  tarnel_direction direction;
  const bytes* source;
  bytes expected;
  int expected_status = TARNEL_OK;
};

int run(const job& j, bytes& output) {
  tarnel_options options;
  tarnel_options_init(&options);
  options.password = password;
  options.password_length = std::strlen(password);
  void* out = nullptr;
  std::size_t length = 0;
  const int status = tarnel_code_memory(j.method, j.direction, j.source->data(), j.source->size(),
                                        &out, &length, &options);
  if (status == TARNEL_OK)
    output.assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + length);
  tarnel_free(out);
  return status;
}

// Runs the jobs on sixteen threads at once, each thread walking the list from its own place
// three times over; 0 when every output and status is the sequential run's, else 1 (the
// mismatches go to standard error).
int run_on_threads(const std::vector<const job*>& jobs) {
  constexpr int thread_count = 16;
  constexpr int rounds = 3;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < jobs.size(); ++k) {
          const job& j = *jobs[(k + static_cast<std::size_t>(t) * 3) % jobs.size()];
          bytes output;
          const int status = run(j, output);
          if (status != j.expected_status || (status == TARNEL_OK && output != j.expected)) {
            if (mismatches++ < 5)
              std::fprintf(stderr, "method %d %s: status %d (expected %d) %s\n", j.method,
                           j.direction == TARNEL_ENCODE ? "encode" : "decode", status,
                           j.expected_status, tarnel_last_error());
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return mismatches.load() == 0 ? 0 : 1;
}

TEST(TarnelThreads, EveryMethodOnSixteenThreadsMatchesItsSequentialRun) {
  std::vector<bytes> sources = {
      make_corpus(corpus_kind::text, 60'000, 11), make_corpus(corpus_kind::binary, 40'000, 12),
      make_corpus(corpus_kind::runs, 30'000, 13), make_corpus(corpus_kind::random, 9'000, 14)};
  // The sequential runs: every encoder over every source, every decoder over its output and
  // over damaged output (a status that must be the same too).
  std::deque<bytes> coded_sources;  // a deque keeps the jobs' pointers valid as it grows
  std::vector<job> jobs;
  for (int method = 0; method < tarnel_method_count(); ++method) {
    tarnel_method_info info;
    info.struct_size = sizeof info;
    ASSERT_EQ(tarnel_method_info_get(method, &info), TARNEL_OK);
    if (!info.can_encode) continue;
    for (const bytes& source : sources) {
      job encode{method, TARNEL_ENCODE, &source, {}};
      ASSERT_EQ(run(encode, encode.expected), TARNEL_OK) << info.text;
      jobs.push_back(encode);
      if (!info.can_decode) continue;
      coded_sources.push_back(encode.expected);
      jobs.push_back(job{method, TARNEL_DECODE, &coded_sources.back(), source});
      bytes damaged = encode.expected;
      if (damaged.size() > 8) damaged.resize(damaged.size() - damaged.size() / 3);
      coded_sources.push_back(damaged);
      job broken{method, TARNEL_DECODE, &coded_sources.back(), {}};
      broken.expected_status = run(broken, broken.expected);
      jobs.push_back(broken);
    }
  }

  // Each method runs in a child process of its own, so that one whose jobs still share state
  // (and crash when they meet) does not hide how the others fare.
  std::string failures;
  for (int method = 0; method < tarnel_method_count(); ++method) {
    std::vector<const job*> mine;
    for (const job& j : jobs)
      if (j.method == method) mine.push_back(&j);
    if (mine.empty()) continue;
    tarnel_method_info info;
    info.struct_size = sizeof info;
    tarnel_method_info_get(method, &info);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A method whose jobs meet in shared state may loop for ever: the alarm ends it.
      ::alarm(60);
      _exit(run_on_threads(mine));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::printf("%-12s %s\n", info.text,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "same bytes on 16 threads"
                : WIFSIGNALED(status)                         ? "ended by a signal"
                                                              : "other bytes or statuses");
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
      failures += std::string(info.text) + ": still running after a minute\n";
    else if (WIFSIGNALED(status))
      failures +=
          std::string(info.text) + ": killed by signal " + std::to_string(WTERMSIG(status)) + "\n";
    else if (WEXITSTATUS(status) != 0)
      failures += std::string(info.text) + ": outputs differ from the sequential run\n";
  }
  EXPECT_EQ(failures, "");
}

// File jobs on eight threads at once, each with files of its own: every one must succeed and
// give its source back.
TEST(TarnelThreads, FileJobsOnEightThreads) {
  char name[] = "/tmp/tarnel_threads_XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::filesystem::path dir = name;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(60);
    constexpr int thread_count = 8;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
      threads.emplace_back([&, t] {
        const bytes source = make_corpus(corpus_kind::text, 200'000, 20 + t);
        const std::string plain = (dir / ("plain" + std::to_string(t))).string();
        std::FILE* file = std::fopen(plain.c_str(), "wb");
        std::fwrite(source.data(), 1, source.size(), file);
        std::fclose(file);
        const char* aliases[] = {"lzss", "huffman", "lzw", "splay"};
        for (int round = 0; round < 4; ++round) {
          const int method = tarnel_method_lookup(aliases[(t + round) % 4]);
          const std::string coded = plain + ".coded", back = plain + ".back";
          const unsigned seal = round % 2 ? TARNEL_FILE_SEAL : 0;
          int status = tarnel_code_file(method, TARNEL_ENCODE, plain.c_str(), coded.c_str(),
                                        seal | TARNEL_FILE_OVERWRITE, nullptr, nullptr);
          if (status == TARNEL_OK)
            status = tarnel_code_file(method, TARNEL_DECODE, coded.c_str(), back.c_str(),
                                      TARNEL_FILE_OVERWRITE, nullptr, nullptr);
          bool same = false;
          if (status == TARNEL_OK) {
            bytes got(source.size() + 1);
            std::FILE* in = std::fopen(back.c_str(), "rb");
            got.resize(in ? std::fread(got.data(), 1, got.size(), in) : 0);
            if (in) std::fclose(in);
            same = got == source;
          }
          if (!same && failed++ < 5)
            std::fprintf(stderr, "thread %d round %d: %s: %s\n", t, round,
                         tarnel_status_text(status), tarnel_last_error());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    _exit(failed.load() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                              : std::string("some jobs failed or gave other bytes"));
}

}  // namespace
