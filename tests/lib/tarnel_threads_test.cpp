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

// The aliases of every method that encodes, in list order.
std::vector<std::string> encoder_aliases() {
  std::vector<std::string> aliases;
  for (int method = 0; method < tarnel_method_count(); ++method) {
    tarnel_method_info info;
    info.struct_size = sizeof info;
    if (tarnel_method_info_get(method, &info) == TARNEL_OK && info.can_encode)
      aliases.push_back(info.alias);
  }
  return aliases;
}

class TarnelThreadsEveryMethod : public testing::TestWithParam<std::string> {};

// One method's jobs on sixteen threads at once: every encoder over every source, every decoder
// over its output and over damaged output (whose status must be the same too), each compared
// with the same job run alone.
TEST_P(TarnelThreadsEveryMethod, SixteenThreadsMatchTheSequentialRun) {
  const int method = tarnel_method_lookup(GetParam().c_str());
  tarnel_method_info info;
  info.struct_size = sizeof info;
  ASSERT_EQ(tarnel_method_info_get(method, &info), TARNEL_OK);
  const std::vector<bytes> sources = {
      make_corpus(corpus_kind::text, 60'000, 11), make_corpus(corpus_kind::binary, 40'000, 12),
      make_corpus(corpus_kind::runs, 30'000, 13), make_corpus(corpus_kind::random, 9'000, 14)};
  std::deque<bytes> coded_sources;  // a deque keeps the jobs' pointers valid as it grows
  std::deque<job> jobs;
  for (const bytes& source : sources) {
    job encode{method, TARNEL_ENCODE, &source, {}};
    ASSERT_EQ(run(encode, encode.expected), TARNEL_OK);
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
  std::vector<const job*> all;
  for (const job& j : jobs) all.push_back(&j);

  // In a child process, so that a method whose jobs still share state (and crash when they
  // meet) cannot take the other methods' tests with it.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Jobs that meet in shared state may loop for ever: the alarm ends them.
    ::alarm(60);
    _exit(run_on_threads(all));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
    ADD_FAILURE() << info.text << ": still running after a minute";
  else if (WIFSIGNALED(status))
    ADD_FAILURE() << info.text << ": killed by signal " << WTERMSIG(status);
  else
    EXPECT_EQ(WEXITSTATUS(status), 0) << info.text << ": outputs differ from the sequential run";
}

INSTANTIATE_TEST_SUITE_P(AllMethods, TarnelThreadsEveryMethod, testing::ValuesIn(encoder_aliases()),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return param.param;
                         });

// File jobs on eight threads at once, each with files of its own: every one must succeed and
// give its source back.
TEST(TarnelThreads, FileJobsOnEightThreads) {
  char name[] = "/tmp/tarnel_threads_XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::filesystem::path dir = name;
  std::fflush(nullptr);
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
