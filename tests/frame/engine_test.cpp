// The engine as every face meets it: the same bytes whatever the devices, jobs started from
// inside another job's callbacks on the same thread, and a listener that stops a job.
#include "frame/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "frame/spool.h"
#include "testing/corpus.h"
#include "tests/support/test_support.h"

namespace {

bytes code(MethodIndex method, job_direction direction, const bytes& input,
           progress_listener* listener = nullptr, byte_tap tap = nullptr,
           job_outcome* ended = nullptr) {
  memory_source source(input);
  memory_sink sink;
  engine_job job;
  job.method = method;
  job.direction = direction;
  job.password = "key";
  job.source = &source;
  job.sink = &sink;
  job.controls.progress = listener;
  job.controls.source_tap = std::move(tap);
  const job_outcome outcome = run_engine(job);
  if (ended) *ended = outcome;
  EXPECT_EQ(outcome.result, job_outcome::kind::done) << outcome.message;
  return bytes(sink.data(), sink.data() + sink.size());
}

// At every buffer of the outer job, an inner job of another method on the same thread.
class nesting_listener : public progress_listener {
 public:
  bool on_progress(std::int64_t, std::int64_t, bool) override {
    const bytes inner = code(method_by_name("lzhuf"), job_direction::encode, small_);
    EXPECT_EQ(inner, expected_);
    ++calls_;
    return false;
  }
  bytes small_ = make_corpus(corpus_kind::text, 5000, 7);
  bytes expected_ = code(method_by_name("lzhuf"), job_direction::encode, small_);
  int calls_ = 0;
};

TEST(Engine, JobsStartedFromAnotherJobsCallbacksLeaveItsBytesAlone) {
  const quiet_coding quiet;
  const bytes source = make_corpus(corpus_kind::text, 700 * 1024, 3);
  // Two passes (Huffman), the match tree (LZSS), a block-path transform, a large model (DMC).
  for (const char* alias : {"huffman", "lzss", "hex", "dmc"}) {
    SCOPED_TRACE(alias);
    const MethodIndex method = method_by_name(alias);
    const bytes alone = code(method, job_direction::encode, source);
    nesting_listener listener;
    EXPECT_EQ(code(method, job_direction::encode, source, &listener), alone);
    EXPECT_GT(listener.calls_, 10);
    int taps = 0;
    const bytes tapped =
        code(method, job_direction::encode, source, nullptr, [&](std::span<const std::uint8_t>) {
          ++taps;
          EXPECT_EQ(code(method_by_name("rle2"), job_direction::encode, listener.small_),
                    code(method_by_name("rle2"), job_direction::encode, listener.small_));
        });
    EXPECT_EQ(tapped, alone);
    EXPECT_GT(taps, 1);
    if (find_method(method)->can(job_direction::decode)) {
      nesting_listener back;
      EXPECT_EQ(code(method, job_direction::decode, alone, &back), source);
    }
  }
}

// A stop asked by the listener ends the job at once with the listener's mark.
class stopping_listener : public progress_listener {
 public:
  explicit stopping_listener(int after) : after_(after) {}
  bool on_progress(std::int64_t, std::int64_t, bool final) override {
    if (final) ++finals_;
    return ++calls_ > after_;
  }
  int after_, calls_ = 0, finals_ = 0;
};

TEST(Engine, ListenerStopsTheJobAtStartOrMidway) {
  const bytes source = make_corpus(corpus_kind::binary, 400 * 1024, 5);
  for (const int after : {0, 2}) {
    memory_source from(source);
    memory_sink to;
    stopping_listener listener(after);
    engine_job job;
    job.method = method_by_name("invert");
    job.source = &from;
    job.sink = &to;
    job.controls.progress = &listener;
    const job_outcome outcome = run_engine(job);
    EXPECT_EQ(outcome.result, job_outcome::kind::stopped) << after;
    EXPECT_TRUE(outcome.stopped_by_listener);
    EXPECT_LT(to.size(), source.size());
    if (after == 0) {
      EXPECT_EQ(to.size(), 0u);
    }
  }
}

// The checks refuse before the sink is opened, and say which check.
TEST(Engine, ChecksRefuseBeforeTheSinkIsOpened) {
  struct refusal {
    const char* alias;
    job_direction direction;
    const char* password;
    job_check check;
  };
  const refusal cases[] = {
      {"splay-none", job_direction::encode, "", job_check::no_method},
      {"nibble", job_direction::decode, "", job_check::irreversible},
      {"xor", job_direction::encode, "", job_check::password_needed},
  };
  const bytes source = to_bytes("abc");
  for (const refusal& c : cases) {
    memory_source from(source);
    bool opened = false;
    engine_job job;
    job.method = method_by_name(c.alias);
    job.direction = c.direction;
    job.password = c.password;
    job.source = &from;
    job.open_sink = [&](job_outcome&) -> sink_device* {
      opened = true;
      return nullptr;
    };
    const job_outcome outcome = run_engine(job);
    EXPECT_EQ(outcome.result, job_outcome::kind::refused) << c.alias;
    EXPECT_EQ(outcome.check, c.check) << c.alias;
    EXPECT_FALSE(opened) << c.alias;
  }
}

// A source of unknown length, as a pipe is: bytes given in uneven pieces.
class pipe_like : public source_device {
 public:
  explicit pipe_like(const bytes& data) : data_(data) {}
  bool sized() const noexcept override { return false; }
  std::int64_t measure() override { return 0; }
  std::span<const octet> read(octet* buffer, std::size_t want) override {
    const std::size_t n = std::min({want, std::size_t{777}, data_.size() - at_});
    std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return {buffer, n};
  }
  void rewind() override { ADD_FAILURE() << "a pipe cannot start over"; }

 private:
  const bytes& data_;
  std::size_t at_ = 0;
};

// Two-pass encoders take a pipe through the spool, in memory and past its bound in a file,
// and write what they write from a file.
TEST(Engine, SpoolGivesTwoPassEncodersAPipe) {
  const quiet_coding quiet;
  const bytes source = make_corpus(corpus_kind::binary, 300 * 1024, 9);
  for (const char* alias : {"huffman", "arith", "rle2"}) {
    SCOPED_TRACE(alias);
    const bytes expected = code(method_by_name(alias), job_direction::encode, source);
    for (const bool with_spool : {true, false}) {
      pipe_like from(source);
      memory_sink to;
      engine_job job;
      job.method = method_by_name(alias);
      job.source = &from;
      job.sink = &to;
      job.controls.spool = with_spool;
      const job_outcome outcome = run_engine(job);
      if (!with_spool) {
        EXPECT_EQ(outcome.check, job_check::needs_known_length);
        continue;
      }
      ASSERT_EQ(outcome.result, job_outcome::kind::done) << outcome.message;
      EXPECT_EQ(bytes(to.data(), to.data() + to.size()), expected);
    }
  }
  pipe_like from(source);
  spool_source spooled(from, stop_watch{nullptr, stop_requests_now()}, 100 * 1024);
  EXPECT_TRUE(spooled.in_file());
  EXPECT_EQ(spooled.measure(), static_cast<std::int64_t>(source.size()));
  memory_sink to;
  engine_job job;
  job.method = method_by_name("huffman");
  job.source = &spooled;
  job.sink = &to;
  EXPECT_EQ(run_engine(job).result, job_outcome::kind::done);
  EXPECT_EQ(bytes(to.data(), to.data() + to.size()),
            code(method_by_name("huffman"), job_direction::encode, source));
}

}  // namespace
