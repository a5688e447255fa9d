// The DMC coder: exact bytes of small streams, the count that follows the end marker when
// trailing 0xFF bytes would vanish, round trips in memory and across processes, the machine's
// reset at the memory limit in step in both directions, bytes that stay the same on every
// build, malformed streams, and the predictor memory's allocation and release.
#include "codecs/statistical/dmc.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testing/corpus.h"
#include "tests/support/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define DMC_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DMC_TEST_SANITIZED 1
#endif
#endif

namespace {

const MethodIndex dmc = method_by_name("dmc");

const char* const truncated_report =
    "Error occured in Tarnel: \n(C++ Exception Handling disabled)\n"
    "DMC data ends before its end marker\nFunction: dmc_decode()\nCode: 3\n";
const char* const trailing_report =
    "Error occured in Tarnel: \n(C++ Exception Handling disabled)\n"
    "Unexpected data after the DMC end marker\nFunction: dmc_decode()\nCode: 3\n";

memory_run encode(const bytes& source) {
  return code_in_memory(dmc, job_direction::encode, source);
}
memory_run decode(const bytes& coded) {
  return code_in_memory(dmc, job_direction::decode, coded);
}

// Encodes, decodes, and insists on the source back with no read past the end either way.
void expect_round_trip(const bytes& source, const std::string& name) {
  const memory_run coded = encode(source);
  ASSERT_FALSE(coded.failed) << name;
  EXPECT_EQ(coded.reads_past_end, 0) << name;
  const memory_run back = decode(coded.output);
  ASSERT_FALSE(back.failed) << name << ": " << back.report;
  EXPECT_EQ(back.reads_past_end, 0) << name;
  EXPECT_EQ(back.output.size(), source.size()) << name;
  EXPECT_TRUE(back.output == source) << name;
}

bytes with_ff(bytes data, std::size_t count) {
  data.insert(data.end(), count, 0xFF);
  return data;
}

std::uint64_t fnv1a(const bytes& data) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (std::uint8_t b : data) hash = (hash ^ b) * 0x100000001b3u;
  return hash;
}

struct exact_case {
  const char* name;
  bytes source;
  const char* coded_hex;
};

TEST(Dmc, ExactStreams) {
  const exact_case cases[] = {
      {"empty", {}, "FF FF FF"},
      {"a", to_bytes("a"), "61 FF FC"},
      {"ab", to_bytes("ab"), "61 62 F8 FF"},
      // The bare marker would be the empty source's: the hidden 0xFF is counted after it.
      {"one 0xFF", {0xFF}, "FF FF FF 01 00 00 00"},
      // The first 33 bytes move bytes out; the last 67 do not.
      {"100 x 0xFF", bytes(100, 0xFF), "FF FF FE FE FF 43 00 00 00"},
  };
  for (const exact_case& c : cases) {
    const memory_run coded = encode(c.source);
    ASSERT_FALSE(coded.failed) << c.name;
    EXPECT_EQ(hex_of(coded.output), c.coded_hex) << c.name;
    const memory_run back = decode(from_hex(c.coded_hex));
    ASSERT_FALSE(back.failed) << c.name << ": " << back.report;
    EXPECT_TRUE(back.output == c.source) << c.name << ": " << hex_of(back.output);
    EXPECT_EQ(back.reads_past_end, 0) << c.name;
  }
}

TEST(Dmc, RoundTripsOverCorpus) {
  for (const corpus_case& c : round_trip_corpus()) expect_round_trip(c.data, c.name);
}

// Every length of trailing 0xFF run after several kinds of data decodes exactly, and the
// stream is the unmended one with at most the four-byte count after it: without the count the
// same decoder gives the source less exactly that many 0xFF bytes.
TEST(Dmc, TrailingFfRunsSurviveAndOnlyAddTheCount) {
  const std::pair<const char*, bytes> prefixes[] = {
      {"nothing", {}},
      {"text", make_corpus(corpus_kind::text, 3000, 5)},
      {"random", make_corpus(corpus_kind::random, 2000, 9)},
      {"0xFE", {0xFE}},
      {"0xFF run", bytes(500, 0xFF)},
  };
  int counted = 0;
  for (const auto& [name, prefix] : prefixes) {
    for (std::size_t run = 0; run <= 300; run += run < 40 ? 1 : 37) {
      const bytes source = with_ff(prefix, run);
      const std::string label = std::string(name) + " + " + std::to_string(run) + " x 0xFF";
      expect_round_trip(source, label);
      const bytes coded = encode(source).output;
      if (coded.size() < 7) continue;
      const std::size_t tail = coded.size() - 4;
      const std::uint32_t hidden = coded[tail] | coded[tail + 1] << 8 | coded[tail + 2] << 16 |
                                   std::uint32_t(coded[tail + 3]) << 24;
      if (hidden == 0 || hidden > run) continue;  // no count: the stream ends at its marker
      ++counted;
      const memory_run bare = decode(bytes(coded.begin(), coded.begin() + tail));
      ASSERT_FALSE(bare.failed) << label;
      EXPECT_TRUE(with_ff(bare.output, hidden) == source) << label;
    }
  }
  EXPECT_GT(counted, 20);
}

// Files coded by one process decode in another.
TEST(Dmc, RoundTripsAcrossProcesses) {
  temp_dir dir;
  const std::pair<const char*, bytes> cases[] = {
      {"empty", {}},
      {"one_ff", {0xFF}},
      {"ff_run", bytes(1000, 0xFF)},
      {"text_then_ff", with_ff(make_corpus(corpus_kind::text, 5000, 3), 7)},
      {"binary", make_corpus(corpus_kind::binary, 100000)},
  };
  for (const auto& [name, source] : cases) {
    const std::string in = dir.file(std::string(name) + ".in"), coded = in + ".dmc",
                      out = in + ".out";
    write_file(in, source);
    const process_result enc = run_cli({"encode", "-m", "DMC", "-q", "-o", coded, in});
    ASSERT_EQ(enc.exit_code, 0) << name << ": " << enc.err;
    EXPECT_TRUE(read_file(coded) == encode(source).output) << name;
    const process_result dec = run_cli({"decode", "-m", "dmc", "-q", "-o", out, coded});
    ASSERT_EQ(dec.exit_code, 0) << name << ": " << dec.err;
    EXPECT_TRUE(read_file(out) == source) << name;
  }
}

// Past 1,048,556 clones the machine starts over; the decoder must do so at the same bit.
TEST(Dmc, MemoryLimitResetsInStep) {
  const bytes source = make_corpus(corpus_kind::text, 1500000, 11);
  const memory_run coded = encode(source);
  ASSERT_FALSE(coded.failed);
  const predictor_activity encoder = dmc_predictor_activity();
  const memory_run back = decode(coded.output);
  ASSERT_FALSE(back.failed) << back.report;
  const predictor_activity decoder = dmc_predictor_activity();
  EXPECT_TRUE(back.output == source);
  EXPECT_GE(encoder.resets, 1);
  EXPECT_EQ(encoder.clones_at_first_reset, 1048557);
  EXPECT_EQ(encoder.updates, std::int64_t(source.size()) * 8);
  EXPECT_EQ(decoder.resets, encoder.resets);
  EXPECT_EQ(decoder.first_reset_at, encoder.first_reset_at);
  EXPECT_EQ(decoder.clones, encoder.clones);
  EXPECT_EQ(decoder.updates, encoder.updates);
  // Where the source is lent as a window, the encoder's walk ahead runs on across the reset.
  const memory_run lent = code_in_memory_windowed(dmc, job_direction::encode, source, 65536);
  EXPECT_TRUE(lent.output == coded.output);
  EXPECT_EQ(dmc_predictor_activity().resets, encoder.resets);
}

// The counts are floats and the ratios doubles: the bytes must not depend on the compiler, its
// options or earlier jobs. These figures hold for every build of the coder.
TEST(Dmc, SameBytesOnEveryBuild) {
  struct pinned {
    const char* name;
    bytes source;
    std::size_t size;
    std::uint64_t hash;
  };
  const pinned cases[] = {
      {"text", make_corpus(corpus_kind::text, 200000, 2), 34459, 0x679e60b4da92f227u},
      {"binary", make_corpus(corpus_kind::binary, 200000, 2), 116139, 0xeb9edcbcf2414d20u},
      // passes the memory limit once
      {"runs", make_corpus(corpus_kind::runs, 1200000, 2), 13068, 0x42396e495b070d95u},
  };
  for (const pinned& c : cases) {
    const bytes first = encode(c.source).output;
    EXPECT_TRUE(encode(c.source).output == first) << c.name << ": a second job differs";
    EXPECT_EQ(first.size(), c.size) << c.name;
    EXPECT_EQ(fnv1a(first), c.hash) << c.name;
  }
}

TEST(Dmc, TruncatedStreamsAreMalformed) {
  const bytes coded = encode(make_corpus(corpus_kind::text, 20000, 4)).output;
  for (std::size_t cut = 1; cut <= 3; ++cut) {
    const memory_run run = decode(bytes(coded.begin(), coded.end() - cut));
    EXPECT_TRUE(run.failed) << cut;
    EXPECT_EQ(run.code, 3) << cut;
    EXPECT_EQ(run.report, truncated_report) << cut;
  }
  // Any shorter prefix ends with code 3, or at worst decodes to something shorter; it never
  // reads on past its end.
  for (std::size_t keep = 0; keep < coded.size(); keep += 97) {
    const memory_run run = decode(bytes(coded.begin(), coded.begin() + keep));
    EXPECT_EQ(run.reads_past_end, 0) << keep;
    if (run.failed) {
      EXPECT_EQ(run.code, 3) << keep;
    }
    EXPECT_LT(run.output.size(), 20000u) << keep;
  }
  for (const char* hex : {"", "FF", "61 FF"}) {
    const memory_run run = decode(from_hex(hex));
    EXPECT_EQ(run.report, truncated_report) << hex;
    EXPECT_EQ(run.reads_past_end, 0) << hex;
  }
}

TEST(Dmc, DataAfterTheMarkerMustBeAValidCount) {
  for (const char* hex : {"61 FF FC 01", "61 FF FC 01 00 00",
                          "61 FF FC 00 00 00 00",      // a count of none is never written
                          "61 FF FC 00 00 20 00",      // 2^21: no hidden run is that long
                          "61 FF FC 01 00 00 00 00"})  // a fifth byte
    EXPECT_EQ(decode(from_hex(hex)).report, trailing_report) << hex;
  const struct {
    const char* coded_hex;
    bytes prefix;
    std::size_t ff_bytes;
  } accepted[] = {
      {"FF FF FF 02 00 00 00", {}, 2},
      {"61 FF FC FF FF 1F 00", to_bytes("a"), 0x1FFFFF},  // the longest count
  };
  for (const auto& c : accepted) {
    const memory_run run = decode(from_hex(c.coded_hex));
    ASSERT_FALSE(run.failed) << c.coded_hex << ": " << run.report;
    EXPECT_TRUE(run.output == with_ff(c.prefix, c.ff_bytes)) << c.coded_hex;
  }
}

// Reads how much private memory the process maps (kB), from the kernel's status page.
long data_kilobytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = -1;
  while (status >> key) {
    if (key == "VmData:") {
      status >> value;
      break;
    }
    status.ignore(1 << 12, '\n');
  }
  return value;
}

// Runs check in a fresh process (so no earlier job's memory can be reused) whose private
// memory may grow by headroom_kb at most; check returns the number of failed expectations.
[[noreturn]] void run_limited(long headroom_kb, int (*check)()) {
  const long now = data_kilobytes();
  const rlim_t limit = static_cast<rlim_t>(now + headroom_kb) * 1024;
  const rlimit data{limit, limit};
  if (now < 0 || ::setrlimit(RLIMIT_DATA, &data) != 0) ::_exit(100);
  ::_exit(check());
}

int failed_allocations() {
  int bad = 0;
  const char* report =
      "Error occured in Tarnel: \n(C++ Exception Handling disabled)\n"
      "Memory allocation for predictor memory failed\nFunction: pinit()\nCode: 2\n";
  for (job_direction direction : {job_direction::encode, job_direction::decode}) {
    const memory_run run = code_in_memory(dmc, direction, from_hex("61 FF FC"));
    bad += !run.failed || run.code != 2 || run.report != report || !run.output.empty();
  }
  return bad;
}

// Three jobs that end in lib_error, then one that needs the memory again.
int jobs_after_failures() {
  int bad = 0;
  for (int job = 0; job < 3; ++job) bad += decode(from_hex("61 FF")).code != 3;
  const memory_run run = encode(to_bytes("ab"));
  bad += run.failed || hex_of(run.output) != "61 62 F8 FF";
  return bad;
}

TEST(Dmc, PredictorMemoryFailureIsReported) {
#ifdef DMC_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizer's own mappings defeat the memory limit";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_limited(4 << 10, failed_allocations), testing::ExitedWithCode(0), "");
}

// Room for one predictor memory but not two: jobs that end in lib_error give theirs back.
TEST(Dmc, PredictorMemoryIsReleasedWhenAJobFails) {
#ifdef DMC_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizer's own mappings defeat the memory limit";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_limited(24 << 10, jobs_after_failures), testing::ExitedWithCode(0), "");
}

}  // namespace
