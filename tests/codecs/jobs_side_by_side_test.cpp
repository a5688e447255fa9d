// Jobs of the statistical coders, the ciphers and the text encodings on several threads of one
// process at once write exactly the bytes each writes alone, also while jobs beside them end
// through lib_error and while the processor features of the vector paths come and go; DMC reports
// each thread's own machine; and Huffman's trace lines go where the job's thread or the process
// sends them, with counts that run on.
//
// Every thread here reads and writes through hooks of its own (the hook slots belong to the
// thread), over sources in memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "codec_io/error.h"
#include "codec_io/hooks.h"
#include "codecs/simple/ciphers.h"
#include "codecs/simple/hex_nibble.h"
#include "codecs/simple/rle1.h"
#include "codecs/simple/rle2.h"
#include "codecs/simple/uu_xx.h"
#include "codecs/statistical/arith.h"
#include "codecs/statistical/dmc.h"
#include "codecs/statistical/huffman.h"
#include "codecs/statistical/splay.h"
#include "testing/corpus.h"
#include "tests/support/test_support.h"

namespace {

// The source and the output of the job on this thread.
struct thread_stream {
  const bytes* source = nullptr;
  std::size_t at = 0;
  bytes written;
};
thread_local thread_stream stream;

std::uint8_t stream_read() {
  return stream.at < stream.source->size() ? (*stream.source)[stream.at++] : 0xFF;
}
void stream_write(int value) {
  stream.written.push_back(static_cast<std::uint8_t>(value));
}
void stream_reset() {
  stream.at = 0;
}
std::int64_t stream_size() {
  return static_cast<std::int64_t>(stream.source->size());
}
int stream_ended() {
  return stream.at >= stream.source->size() ? 1 : 0;
}

struct outcome {
  bytes output;
  int code = 0;  // lib_error's code, 0 for a job that ended normally
  bool operator==(const outcome&) const = default;
};

outcome run_here(const std::function<void()>& routine, const bytes& source) {
  set_lib_error_echo(false);
  hooks = hook_slots{stream_read, stream_write, stream_reset, stream_size, stream_ended};
  buffered = stream_window{};
  stream = thread_stream{&source, 0, {}};
  outcome result;
  try {
    routine();
  } catch (const coding_error& error) {
    result.code = error.code;
  }
  result.output = std::move(stream.written);
  return result;
}

struct coder {
  std::string name;
  std::function<void()> encode;
  std::function<void()> decode;  // empty for a method without one
};

// A key longer than the ciphers' repeated key, so that both of their paths run.
const std::string long_key = [] {
  std::string key;
  for (int i = 0; key.size() < 5000; ++i) key += static_cast<char>('a' + i % 23);
  return key;
}();

std::vector<coder> coders() {
  return {
      {"arith", arith_encode, arith_decode},
      {"dmc", dmc_encode, dmc_decode},
      {"huffman", huffman_encode, huffman_decode},
      {"splay", splay_encode, splay_decode},
      {"rle1", rle1_encode, rle1_decode},
      {"rle2", rle2_encode, rle2_decode},
      {"hex", hex_encode, hex_decode},
      {"nibble", nibble_encode, {}},
      {"uu", uu_encode, uu_decode},
      {"xx", xx_encode, xx_decode},
      {"invert", invert_encode, invert_decode},
      {"addsub", [] { addsub_encode("short key"); }, [] { addsub_decode("short key"); }},
      {"addsub long key", [] { addsub_encode(long_key.c_str()); },
       [] { addsub_decode(long_key.c_str()); }},
  };
}

// Streams their decoders refuse (code 3), each partway through its data.
struct damaged {
  void (*decode)();
  bytes stream;
};

TEST(JobsSideBySide, EachWritesWhatItWritesAlone) {
  const std::vector<coder> all = coders();
  const bytes sources[] = {make_corpus(corpus_kind::text, 60000, 21),
                           make_corpus(corpus_kind::binary, 50000, 22),
                           make_corpus(corpus_kind::runs, 70000, 23)};
  constexpr std::size_t source_count = std::size(sources);
  set_huffman_trace_output(nullptr);

  // Alone: one job at a time on this thread.
  std::vector<outcome> alone;
  for (const coder& c : all)
    for (const bytes& source : sources) {
      alone.push_back(run_here(c.encode, source));
      ASSERT_EQ(alone.back().code, 0) << c.name;
    }
  auto first_half = [](const bytes& coded) {
    return bytes(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(coded.size() / 2));
  };
  const damaged refused[] = {{arith_decode, first_half(alone[0].output)},
                             {dmc_decode, first_half(alone[source_count].output)},
                             {huffman_decode, from_hex("FF FF FF FF")},
                             {hex_decode, to_bytes("4142G")},
                             {xx_decode, to_bytes("h+-*\n")}};

  // Every coder on every source, each job on a thread of its own for a few rounds, while more
  // threads decode the damaged streams again and again and one takes the processor features away
  // and gives them back.
  const std::size_t job_count = all.size() * source_count;
  constexpr int rounds = 3;
  std::vector<std::string> faults(job_count);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < job_count; ++k)
    threads.emplace_back([&, k] {
      const coder& c = all[k / source_count];
      const bytes& source = sources[k % source_count];
      for (int round = 0; round < rounds; ++round) {
        const outcome coded = run_here(c.encode, source);
        if (!(coded == alone[k])) {
          faults[k] = "the encoding differs from the one alone";
          return;
        }
        if (c.name == "dmc") {
          const predictor_activity activity = dmc_predictor_activity();
          if (activity.updates != static_cast<std::int64_t>(8 * source.size())) {
            faults[k] = "the machine's activity is not this thread's job's";
            return;
          }
        }
        if (!c.decode) continue;
        const outcome back = run_here(c.decode, coded.output);
        if (back.code != 0 || back.output != source) {
          faults[k] = "the decoding differs from the source";
          return;
        }
      }
    });
  std::vector<int> refusals(std::size(refused));
  for (std::size_t r = 0; r < std::size(refused); ++r)
    threads.emplace_back([&, r] {
      for (int round = 0; round < 20; ++round)
        refusals[r] +=
            run_here(refused[r].decode, refused[r].stream).code == lib_error_code::bad_input;
    });
  std::atomic<bool> done = false;
  std::thread seam([&] {
    for (bool fast = false; !done.load(); fast = !fast) {
      limit_processor_features(fast ? all_processor_features : 0);
      std::this_thread::yield();
    }
    limit_processor_features(all_processor_features);
  });
  for (std::thread& t : threads) t.join();
  done = true;
  seam.join();

  for (std::size_t k = 0; k < job_count; ++k)
    EXPECT_EQ(faults[k], "") << all[k / source_count].name << ", source " << k % source_count;
  for (std::size_t r = 0; r < std::size(refused); ++r) EXPECT_EQ(refusals[r], 20) << r;
}

// The lines a file holds from its start.
std::string contents(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  return text;
}

// The count of the first line of name in text, or -1.
long first_count(const std::string& text, const std::string& name) {
  const std::string mark = name + "(): ";
  const std::size_t at = text.find(mark);
  return at == std::string::npos ? -1 : std::stol(text.substr(at + mark.size()));
}

TEST(JobsSideBySide, HuffmanTraceLinesStayWithTheirThread) {
  const bytes sources[] = {make_corpus(corpus_kind::text, 20000, 31),
                           make_corpus(corpus_kind::binary, 15000, 32),
                           make_corpus(corpus_kind::random, 10000, 33)};
  constexpr int jobs_per_thread = 2;
  // What a thread with a trace of its own writes for its jobs when it runs alone.
  auto traced_thread = [&](const bytes& source) {
    std::FILE* file = std::tmpfile();
    {
      const huffman_thread_trace own(file);
      for (int job = 0; job < jobs_per_thread; ++job) run_here(huffman_encode, source);
    }
    std::string text = contents(file);
    std::fclose(file);
    return text;
  };
  std::vector<std::string> alone;
  for (const bytes& source : sources) {
    std::thread t([&] { alone.push_back(traced_thread(source)); });
    t.join();
  }
  // The same threads side by side, several times over.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> side_by_side(std::size(sources));
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < std::size(sources); ++k)
      threads.emplace_back([&, k] { side_by_side[k] = traced_thread(sources[k]); });
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < std::size(sources); ++k)
      EXPECT_TRUE(side_by_side[k] == alone[k]) << "round " << round << ", source " << k;
  }
  // Counted apart from the process: each thread's first job starts at 0, its second counts on.
  EXPECT_EQ(first_count(alone[0], "huffman_encode"), 0);
  EXPECT_EQ(alone[0].find("huffman_encode(): 2\n"), std::string::npos);
  EXPECT_NE(alone[0].find("huffman_encode(): 1\n"), std::string::npos);

  // Without traces of their own, jobs on any thread go to the process's sink and add their
  // calls to the process's counts, however they overlap.
  auto process_trace = [&](const bytes& source) {
    std::FILE* file = std::tmpfile();
    set_huffman_trace_output(file);
    run_here(huffman_encode, source);
    set_huffman_trace_output(nullptr);
    std::string text = contents(file);
    std::fclose(file);
    return text;
  };
  const std::string before = process_trace(sources[0]);
  long lines_per_job = 0;  // write_bin_val's, of one job
  for (std::size_t at = before.find("write_bin_val(): "); at != std::string::npos;
       at = before.find("write_bin_val(): ", at + 1))
    ++lines_per_job;
  ASSERT_GT(lines_per_job, static_cast<long>(sources[0].size()));
  constexpr int untraced = 6;
  std::vector<std::thread> threads;
  for (int k = 0; k < untraced; ++k)
    threads.emplace_back([&] { run_here(huffman_encode, sources[0]); });
  for (std::thread& t : threads) t.join();
  const std::string after = process_trace(sources[0]);
  EXPECT_EQ(first_count(after, "write_bin_val"),
            first_count(before, "write_bin_val") + (untraced + 1) * lines_per_job);
  EXPECT_EQ(first_count(after, "huffman_encode"),
            first_count(before, "huffman_encode") + untraced + 1);
}

}  // namespace
