// Jobs side by side: every method, encoding and decoding real files on many threads at once,
// gives byte for byte what the same job gives when it runs alone, with each job's counters,
// window and stop flag its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "codecs/common/coding_threads.h"
#include "codecs/statistical/huffman.h"
#include "frame/headless_services.h"
#include "frame/job.h"
#include "testing/corpus.h"
#include "tests/support/test_support.h"

namespace {

constexpr int thread_count = 16;

struct sample {
  const char* name;
  bytes data;
};

std::vector<sample> samples() {
  return {{"text", make_corpus(corpus_kind::text, 70000, 3)},
          {"binary", make_corpus(corpus_kind::binary, 40000, 5)},
          {"runs", make_corpus(corpus_kind::runs, 30000, 7)},
          {"one", to_bytes("z")}};
}

std::vector<MethodIndex> encoders() {
  std::vector<MethodIndex> found;
  for (MethodIndex i = 0; i < method_count(); ++i)
    if (!find_method(i)->is_heading() && find_method(i)->can(job_direction::encode))
      found.push_back(i);
  return found;
}

struct job_result {
  job_outcome::kind result = job_outcome::kind::refused;
  bytes coded;
  bytes decoded;
  std::int64_t written = -1;
  std::int64_t length = -1;
};

// Encodes source into dir (and decodes it back where the method can), as a job that runs beside
// others, with a window of its own.
job_result code_file(const std::string& dir, const std::string& tag, MethodIndex method,
                     const std::string& source) {
  headless_services window;
  counter_label length;
  CodingJob job;
  job.source_path = source;
  job.dest_path = dir + "/" + tag + ".coded";
  job.method = method;
  job.password = "side by side";
  job.read_label = &window.read_label;
  job.written_label = &window.written_label;
  job.progress_bar = &window.progress_bar;
  job.length_label = &length;
  job.window = &window;
  job.exclusive = false;
  job.report_in_boxes = false;
  job_result out;
  out.result = run_job(job, job_direction::encode).result;
  out.coded = read_file(job.dest_path);
  out.written = window.written_label.value();
  out.length = length.value();
  if (out.result != job_outcome::kind::done || !find_method(method)->can(job_direction::decode))
    return out;
  CodingJob back = job;
  back.source_path = job.dest_path;
  back.dest_path = dir + "/" + tag + ".decoded";
  if (run_job(back, job_direction::decode).result != job_outcome::kind::done)
    out.result = job_outcome::kind::coding_failed;
  out.decoded = read_file(back.dest_path);
  return out;
}

TEST(FileJobsSideBySide, EveryMethodOnManyThreadsGivesWhatItGivesAlone) {
  set_huffman_trace_output(nullptr);
  temp_dir dir;
  const std::vector<sample> inputs = samples();
  std::vector<std::string> sources;
  for (const sample& s : inputs) {
    sources.push_back(dir.file(s.name));
    write_file(sources.back(), s.data);
  }
  const std::vector<MethodIndex> methods = encoders();

  // Alone first: one job at a time on this thread.
  std::map<std::pair<MethodIndex, std::size_t>, job_result> alone;
  for (MethodIndex method : methods)
    for (std::size_t s = 0; s < inputs.size(); ++s) {
      const std::string tag = "alone-" + std::to_string(method) + "-" + std::to_string(s);
      alone[{method, s}] = code_file(dir.path().string(), tag, method, sources[s]);
      const job_result& first = alone[{method, s}];
      ASSERT_EQ(first.result, job_outcome::kind::done)
          << find_method(method)->text << " on " << inputs[s].name;
    }

  // Then every thread runs every job, each thread in its own order, and some threads find the
  // matches of the dictionary coders on threads of their own.
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> faults(thread_count);
  for (int t = 0; t < thread_count; ++t)
    threads.emplace_back([&, t] {
      coding::set_coding_threads(t % 4 == 0 ? 3 : 1);
      std::vector<std::pair<MethodIndex, std::size_t>> order;
      for (MethodIndex method : methods)
        for (std::size_t s = 0; s < inputs.size(); ++s) order.emplace_back(method, s);
      std::rotate(order.begin(), order.begin() + (t * 7) % order.size(), order.end());
      for (const auto& [method, s] : order) {
        const std::string tag =
            "t" + std::to_string(t) + "-" + std::to_string(method) + "-" + std::to_string(s);
        const job_result got = code_file(dir.path().string(), tag, method, sources[s]);
        const job_result& want = alone[{method, s}];
        const std::string what = std::string(find_method(method)->text) + " on " + inputs[s].name;
        if (got.result != job_outcome::kind::done) faults[t].push_back(what + ": not done");
        if (got.coded != want.coded) faults[t].push_back(what + ": other coded bytes");
        if (got.decoded != want.decoded) faults[t].push_back(what + ": other decoded bytes");
        if (got.written != want.written || got.length != want.length)
          faults[t].push_back(what + ": other counts");
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < thread_count; ++t)
    for (const std::string& fault : faults[t]) ADD_FAILURE() << "thread " << t << ": " << fault;
  for (MethodIndex method : methods)
    for (std::size_t s = 0; s < inputs.size(); ++s)
      if (find_method(method)->can(job_direction::decode)) {
        EXPECT_EQ(alone.at({method, s}).decoded, inputs[s].data) << find_method(method)->text;
      }
}

TEST(FileJobsSideBySide, AJobsOwnFlagStopsItAloneAndAStopForAllReachesEveryJob) {
  temp_dir dir;
  const std::string source = dir.file("source");
  write_file(source, make_corpus(corpus_kind::text, 1 << 20, 9));
  const MethodIndex lzss = method_by_name("lzss");

  // Two jobs at once; the first one's flag is set as it reads, the other runs to its end.
  std::atomic<bool> first_stop{false};
  auto job_for = [&](const std::string& dest, const std::atomic<bool>* flag,
                     headless_services& window) {
    CodingJob job;
    job.source_path = source;
    job.dest_path = dir.file(dest);
    job.method = lzss;
    job.read_label = &window.read_label;
    job.written_label = &window.written_label;
    job.progress_bar = &window.progress_bar;
    job.window = &window;
    job.exclusive = false;
    job.report_in_boxes = false;
    job.stop = flag;
    return job;
  };
  headless_services first_window, second_window;
  CodingJob first = job_for("first", &first_stop, first_window);
  first.source_tap = [&](std::span<const std::uint8_t>) { first_stop.store(true); };
  const CodingJob second = job_for("second", nullptr, second_window);
  job_outcome first_outcome, second_outcome;
  std::thread a([&] { first_outcome = run_job(first, job_direction::encode); });
  std::thread b([&] { second_outcome = run_job(second, job_direction::encode); });
  a.join();
  b.join();
  EXPECT_EQ(first_outcome.result, job_outcome::kind::stopped);
  EXPECT_EQ(second_outcome.result, job_outcome::kind::done);

  // A stop for every job ends both of two jobs that are running.
  std::atomic<int> started{0};
  headless_services third_window, fourth_window;
  CodingJob third = job_for("third", nullptr, third_window);
  CodingJob fourth = job_for("fourth", nullptr, fourth_window);
  auto wait_for_both = [&](std::span<const std::uint8_t>) {
    static thread_local bool counted = false;
    if (!counted) {
      counted = true;
      ++started;
      while (started.load() < 2) std::this_thread::yield();
      request_job_stop();
    }
  };
  third.source_tap = fourth.source_tap = wait_for_both;
  job_outcome third_outcome, fourth_outcome;
  std::thread c([&] { third_outcome = run_job(third, job_direction::encode); });
  std::thread d([&] { fourth_outcome = run_job(fourth, job_direction::encode); });
  c.join();
  d.join();
  EXPECT_EQ(third_outcome.result, job_outcome::kind::stopped);
  EXPECT_EQ(fourth_outcome.result, job_outcome::kind::stopped);
}

}  // namespace
