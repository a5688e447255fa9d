// Jobs of the dictionary coders on several threads of one process at once, the window coders
// each with its own thread count for its match finders, write exactly the bytes each writes
// alone, also while a job beside them ends through lib_error; and the thread count and the
// chunk geometry chosen on one thread stay with that thread.
//
// Every thread here reads and writes through hooks of its own (the hook slots belong to the
// thread), over sources in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "codec_io/error.h"
#include "codec_io/hooks.h"
#include "codecs/common/coding_threads.h"
#include "codecs/dictionary/lzari.h"
#include "codecs/dictionary/lzhuf.h"
#include "codecs/dictionary/lzss.h"
#include "codecs/dictionary/lzw.h"
#include "testing/corpus.h"
#include "tests/support/test_support.h"

namespace {

// The source and output of the job running on this thread.
struct thread_io {
  const bytes* input = nullptr;
  std::size_t position = 0;
  bytes output;
};
thread_local thread_io io;

std::uint8_t io_read_byte() {
  return io.position < io.input->size() ? (*io.input)[io.position++] : 0xFF;
}
void io_write_byte(int value) {
  io.output.push_back(static_cast<std::uint8_t>(value));
}
void io_reset_input() {
  io.position = 0;
}
std::int64_t io_input_size() {
  return static_cast<std::int64_t>(io.input->size());
}
int io_end_of_input() {
  return io.position >= io.input->size() ? 1 : 0;
}

struct outcome {
  bytes output;
  int error_code = 0;  // lib_error's code, 0 when the job ended normally
};

// Runs routine on the calling thread over input.
outcome run_on_this_thread(void (*routine)(), const bytes& input) {
  set_lib_error_echo(false);
  hooks = hook_slots{io_read_byte, io_write_byte, io_reset_input, io_input_size, io_end_of_input};
  buffered = stream_window{};
  io = thread_io{&input, 0, {}};
  outcome result;
  try {
    routine();
  } catch (const coding_error& error) {
    result.error_code = error.code;
  }
  result.output = std::move(io.output);
  return result;
}

struct coder {
  const char* name;
  void (*encode)();
  void (*decode)();
};
const coder coders[] = {{"lzss", lzss_encode, lzss_decode},
                        {"lzari", lzari_encode, lzari_decode},
                        {"lzhuf", lzhuf_encode, lzhuf_decode},
                        {"lzw", lzw_encode, lzw_decode}};

// Chunks small enough that these sources cross many chunk edges on several threads.
coding::chunk_geometry small_chunks() {
  coding::chunk_geometry g;
  g.chunk_positions = 16384;
  g.warm_up_positions = 4096;
  g.checkpoint_positions = 2048;
  return g;
}

TEST(ConcurrentJobs, EachWritesWhatItWritesAlone) {
  const bytes sources[] = {make_corpus(corpus_kind::text, 120000, 5),
                           make_corpus(corpus_kind::binary, 90000, 6),
                           make_corpus(corpus_kind::runs, 100000, 7)};
  constexpr int source_count = std::size(sources);
  constexpr int coder_count = std::size(coders);
  // Alone: one thread, one job at a time.
  coding::set_coding_threads(1);
  std::vector<outcome> alone;
  for (const coder& c : coders)
    for (const bytes& source : sources) {
      alone.push_back(run_on_this_thread(c.encode, source));
      ASSERT_EQ(alone.back().error_code, 0) << c.name;
    }
  // An LZW stream cut inside its first code: its decoder ends through lib_error.
  const bytes cut = from_hex("80");

  // Every coder on every source, each job on a thread of its own with a thread count of its
  // own, several rounds each, while one more thread decodes the cut stream again and again.
  constexpr int rounds = 3;
  std::vector<std::string> faults(coder_count * source_count);
  std::vector<std::thread> jobs;
  for (int k = 0; k < coder_count * source_count; ++k)
    jobs.emplace_back([&, k] {
      const coder& c = coders[k / source_count];
      const bytes& source = sources[k % source_count];
      coding::set_coding_threads(1 + k % 4);
      coding::set_window_chunk_geometry(small_chunks());
      for (int round = 0; round < rounds; ++round) {
        const outcome coded = run_on_this_thread(c.encode, source);
        if (coded.error_code != 0 || coded.output != alone[k].output) {
          faults[k] = "the encoding differs from the one alone";
          return;
        }
        const outcome back = run_on_this_thread(c.decode, coded.output);
        if (back.error_code != 0 || back.output != source) {
          faults[k] = "the decoding differs from the source";
          return;
        }
      }
    });
  int failed_decodes = 0;
  std::thread failing([&] {
    for (int round = 0; round < 50; ++round)
      if (run_on_this_thread(lzw_decode, cut).error_code == lib_error_code::bad_input)
        ++failed_decodes;
  });
  for (std::thread& job : jobs) job.join();
  failing.join();
  for (int k = 0; k < coder_count * source_count; ++k)
    EXPECT_EQ(faults[k], "") << coders[k / source_count].name << ", source " << k % source_count;
  EXPECT_EQ(failed_decodes, 50);
}

TEST(ConcurrentJobs, ThreadCountAndGeometryStayWithTheirThread) {
  // The main thread's count is also the count of threads that choose none.
  coding::set_coding_threads(6);
  int before_choice = 0, own = 0, other = 0;
  std::int64_t own_chunk = 0, other_chunk = 0;
  std::thread chooser([&] {
    before_choice = coding::coding_threads();
    coding::set_coding_threads(3);
    ASSERT_TRUE(coding::set_window_chunk_geometry(small_chunks()));
    own = coding::coding_threads();
    own_chunk = coding::window_chunk_geometry(3).chunk_positions;
  });
  chooser.join();
  std::thread bystander([&] {
    other = coding::coding_threads();
    other_chunk = coding::window_chunk_geometry(3).chunk_positions;
  });
  bystander.join();
  EXPECT_EQ(before_choice, 6);
  EXPECT_EQ(own, 3);
  EXPECT_EQ(own_chunk, 16384);
  EXPECT_EQ(other, 6);
  EXPECT_EQ(other_chunk, coding::default_chunk_geometry(3).chunk_positions);
  EXPECT_EQ(coding::coding_threads(), 6);
  EXPECT_EQ(coding::window_chunk_geometry(3).chunk_positions,
            coding::default_chunk_geometry(3).chunk_positions);
  coding::set_coding_threads(1);
}

}  // namespace
