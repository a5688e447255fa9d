// The arithmetic coder: the core's exact bytes on a hand-made table and against a plain
// bit-by-bit coder, the header with its model, the scaling of counts past 16384, round trips
// in memory and across processes, and damaged or truncated streams.
#include "codecs/statistical/arith.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "codec_io/error.h"
#include "testing/corpus.h"
#include "tests/support/test_support.h"

namespace {

const MethodIndex arith = method_by_name("arith");

memory_run encode(const bytes& source) {
  return code_in_memory(arith, job_direction::encode, source);
}
memory_run decode(const bytes& coded) {
  return code_in_memory(arith, job_direction::decode, coded);
}

std::string report(const char* message, const char* function = "arith_decode()") {
  return lib_error_report(message, function, 3);
}

// Ranges in byte-value order from the counts; values without a count get an empty range.
ArithModel model_of(const std::array<std::uint32_t, 256>& counts) {
  ArithModel model{};
  std::uint32_t total = 0;
  for (int v = 0; v < 256; ++v) {
    model.entries[v] = {static_cast<std::uint8_t>(v), static_cast<std::uint16_t>(total),
                        static_cast<std::uint16_t>(total + counts[v])};
    total += counts[v];
  }
  model.scale = static_cast<std::uint16_t>(total);
  return model;
}

// The two-entry table of the worked example: byte 0 owns [0, 3), byte 1 owns [3, 4).
ArithModel two_entry_model() {
  std::array<std::uint32_t, 256> counts{};
  counts[0] = 3;
  counts[1] = 1;
  return model_of(counts);
}

// The coder core one bit at a time, the plain way, as the reference for the coder's bytes;
// tells whether the flush ended on a byte boundary.
bytes reference_core(const ArithModel& model, const bytes& source, bool* on_boundary = nullptr) {
  bytes out;
  std::uint8_t byte = 0;
  int mask = 0x80;
  auto put = [&](int bit) {
    if (bit) byte |= static_cast<std::uint8_t>(mask);
    mask >>= 1;
    if (mask == 0) {
      out.push_back(byte);
      byte = 0;
      mask = 0x80;
    }
  };
  std::uint16_t low = 0, high = 0xFFFF;
  long pending = 0;
  for (const std::uint8_t v : source) {
    const ArithEntry& e = model.entries[v];
    const std::uint32_t range = std::uint32_t(high - low) + 1;
    const std::uint16_t old_low = low;
    high = static_cast<std::uint16_t>(old_low + range * e.high_count / model.scale - 1);
    low = static_cast<std::uint16_t>(old_low + range * e.low_count / model.scale);
    for (;;) {
      if ((high & 0x8000) == (low & 0x8000)) {
        const int bit = high >> 15;
        put(bit);
        for (; pending > 0; --pending) put(!bit);
      } else if ((low & 0x4000) && !(high & 0x4000)) {
        ++pending;
        low &= 0x3FFF;
        high |= 0x4000;
      } else {
        break;
      }
      low = static_cast<std::uint16_t>(low << 1);
      high = static_cast<std::uint16_t>((high << 1) | 1);
    }
  }
  const int bit = (low >> 14) & 1;
  put(bit);
  for (++pending; pending > 0; --pending) put(!bit);
  if (on_boundary) *on_boundary = mask == 0x80;
  out.push_back(byte);
  return out;
}

TEST(Arithmetic, CoreWorkedExamples) {
  struct core_case {
    const char* source_hex;
    const char* coded_hex;
  };
  const core_case cases[] = {
      {"00 01", "A0"}, {"01 01 00", "F4"}, {"00 00 00 00 01", "40"}, {"", "40"}};
  const ArithModel model = two_entry_model();
  for (const core_case& c : cases) {
    const bytes source = from_hex(c.source_hex);
    const memory_run coded = run_in_memory([&] { arith_encode_core(model); }, source);
    EXPECT_EQ(hex_of(coded.output), c.coded_hex) << c.source_hex;
    const memory_run back =
        run_in_memory([&] { arith_decode_core(model, source.size()); }, coded.output);
    EXPECT_FALSE(back.failed) << back.report;
    EXPECT_EQ(hex_of(back.output), hex_of(source)) << c.source_hex;
  }
}

// The counts stored for a stream, by byte value.
std::array<std::uint32_t, 256> stored_counts(const bytes& coded) {
  std::array<std::uint32_t, 256> counts{};
  const int distinct = coded.at(8) + 1;
  std::size_t at = 9;
  std::vector<int> values;
  if (distinct < 32) {
    for (int i = 0; i < distinct; ++i) values.push_back(coded.at(at++));
  } else {
    for (int v = 0; v < 256; ++v)
      if (coded.at(at + v / 8) & (0x80 >> (v % 8))) values.push_back(v);
    at += 32;
  }
  for (const int v : values) {
    counts[v] = coded.at(at) | coded.at(at + 1) << 8;
    at += 2;
  }
  return counts;
}

// Streams of many blocks, long pending runs and flushes on a byte boundary (a 0x00 byte
// follows), all against the plain coder, and a whole stream of random bytes, whose scaled
// counts give pending runs of 17 bits and more, against the plain coder on its stored counts, with
// the loops compiled for a one-step count of leading zeros (where the processor has it) and for the
// base instruction set.
TEST(Arithmetic, CoreMatchesThePlainCoder) {
  bytes skewed(5000, 'a');
  for (std::size_t i = 0; i < skewed.size(); i += 97) skewed[i] = 'b';
  std::vector<bytes> sources = {make_corpus(corpus_kind::text, 16384, 5),
                                make_corpus(corpus_kind::random, 12000, 6),
                                make_corpus(corpus_kind::binary, 9000, 7),
                                skewed,
                                {'x'}};
  const bytes text = make_corpus(corpus_kind::text, 200, 1);
  for (std::size_t n = 1; n < 40; ++n) sources.emplace_back(text.begin(), text.begin() + n);
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast counting" : "base instruction set");
    const processor_features_limited features(fast ? all_processor_features : 0);
    int boundaries = 0;
    for (const bytes& source : sources) {
      std::array<std::uint32_t, 256> counts{};
      for (const std::uint8_t b : source) ++counts[b];
      const ArithModel model = model_of(counts);
      bool on_boundary = false;
      const bytes expected = reference_core(model, source, &on_boundary);
      boundaries += on_boundary;
      const memory_run coded = run_in_memory([&] { arith_encode_core(model); }, source);
      EXPECT_TRUE(coded.output == expected) << source.size();
      if (on_boundary) {
        EXPECT_EQ(coded.output.back(), 0x00);
      }
      const memory_run back =
          run_in_memory([&] { arith_decode_core(model, source.size()); }, coded.output);
      ASSERT_FALSE(back.failed) << back.report;
      EXPECT_TRUE(back.output == source);
    }
    EXPECT_GT(boundaries, 0);

    const bytes random = make_corpus(corpus_kind::random, 131072, 9);
    const bytes coded = encode(random).output;
    const std::size_t header = 9 + 32 + 2 * 256;
    ASSERT_EQ(coded.at(8), 255);
    const bytes expected = reference_core(model_of(stored_counts(coded)), random);
    EXPECT_TRUE(bytes(coded.begin() + header, coded.end()) == expected);
  }
}

TEST(Arithmetic, HeaderHoldsLengthAndModel) {
  // One byte: length 1, one distinct value listed, its count 1, then the flush alone.
  EXPECT_EQ(hex_of(encode(to_bytes("a")).output), "01 00 00 00 00 00 00 00 00 61 01 00 40");
  const bytes empty = encode({}).output;
  EXPECT_EQ(hex_of(empty), "40");
  EXPECT_EQ(encode({}).resets, 2);

  // 40 distinct values: the map form, bits most significant first from value 0.
  bytes source;
  for (int v = 0; v < 40; ++v) source.insert(source.end(), v + 1, static_cast<std::uint8_t>(v));
  const bytes coded = encode(source).output;
  ASSERT_GT(coded.size(), 9u + 32 + 80);
  EXPECT_EQ(coded[0], source.size() & 0xFF);
  EXPECT_EQ(coded[1], source.size() >> 8);
  EXPECT_EQ(coded[8], 39);
  EXPECT_EQ(hex_of(bytes(coded.begin() + 9, coded.begin() + 14)), "FF FF FF FF FF");
  EXPECT_EQ(hex_of(bytes(coded.begin() + 14, coded.begin() + 41)), hex_of(bytes(27, 0)));
  EXPECT_EQ(hex_of(bytes(coded.begin() + 41, coded.begin() + 45)), "01 00 02 00");
}

TEST(Arithmetic, CountsPast16384AreScaled) {
  // 39,999 'a' and one 'b': 'b' keeps a count of 1 and the scale stays within 16384.
  bytes one_rare(40000, 'a');
  one_rare[20000] = 'b';
  // 255 values once and one value a million times: raising the rare ones to 1 would pass
  // 16384, so the common one gives way.
  bytes many_rare(1000000, 0x20);
  for (int v = 0; v < 256; ++v)
    if (v != 0x20) many_rare[static_cast<std::size_t>(v) * 1000] = static_cast<std::uint8_t>(v);
  for (const bytes& source : {one_rare, many_rare}) {
    const memory_run coded = encode(source);
    const auto counts = stored_counts(coded.output);
    bool occurs[256] = {};
    for (const std::uint8_t b : source) occurs[b] = true;
    std::uint32_t total = 0;
    for (int v = 0; v < 256; ++v) {
      total += counts[v];
      EXPECT_EQ(counts[v] > 0, occurs[v]) << v;
    }
    EXPECT_LE(total, 16384u);
    EXPECT_GT(total, 16000u);
    const memory_run back = decode(coded.output);
    ASSERT_FALSE(back.failed) << back.report;
    EXPECT_TRUE(back.output == source);
  }
  EXPECT_EQ(stored_counts(encode(one_rare).output)['a'], 16383u);
}

std::vector<corpus_case> arith_corpus() {
  std::vector<corpus_case> cases = round_trip_corpus();
  cases.push_back({"text_40000", make_corpus(corpus_kind::text, 40000, 9)});
  cases.push_back({"random_131072", make_corpus(corpus_kind::random, 131072, 9)});
  bytes single(65536 * 2, 'z');
  cases.push_back({"one_value_131072", single});
  bytes ends_in_ff = make_corpus(corpus_kind::binary, 20000, 4);
  ends_in_ff.insert(ends_in_ff.end(), 300, 0xFF);
  cases.push_back({"binary_then_ff_run", ends_in_ff});
  return cases;
}

TEST(Arithmetic, RoundTripInMemory) {
  for (const corpus_case& c : arith_corpus()) {
    const memory_run coded = encode(c.data);
    ASSERT_FALSE(coded.failed) << c.name;
    EXPECT_EQ(coded.resets, 2) << c.name;
    const memory_run back = decode(coded.output);
    ASSERT_FALSE(back.failed) << c.name << ": " << back.report;
    EXPECT_TRUE(back.output == c.data) << c.name;
    EXPECT_EQ(back.reads_past_end, 0) << c.name;
  }
}

// Each direction in its own process: nothing but the file carries the model.
TEST(Arithmetic, RoundTripAcrossProcesses) {
  temp_dir dir;
  for (const corpus_case& c : arith_corpus()) {
    const std::string source = dir.file(c.name), coded = dir.file(c.name + ".ari"),
                      back = dir.file(c.name + ".out");
    write_file(source, c.data);
    const process_result e = run_cli({"encode", "-m", "arith", "-q", "-o", coded, source});
    ASSERT_EQ(e.exit_code, 0) << c.name << e.err;
    const process_result d = run_cli({"decode", "-m", "Arithmetic", "-q", "-o", back, coded});
    ASSERT_EQ(d.exit_code, 0) << c.name << d.err;
    EXPECT_TRUE(read_file(back) == c.data) << c.name;
  }
}

TEST(Arithmetic, EmptyStreamsDecodeToNothing) {
  for (const char* hex : {"", "40"}) {
    const memory_run run = decode(from_hex(hex));
    EXPECT_FALSE(run.failed) << hex;
    EXPECT_TRUE(run.output.empty()) << hex;
  }
}

TEST(Arithmetic, MalformedStreams) {
  struct bad_case {
    const char* name;
    const char* hex;
    const char* message;
  };
  const char* const cut = "Bad input file: the header is cut short";
  const bad_case cases[] = {
      {"one byte other than 40", "41", cut},
      {"length only", "05 00 00 00 00 00 00 00", cut},
      {"counts missing", "05 00 00 00 00 00 00 00 01 61 62 05", cut},
      {"length 0", "00 00 00 00 00 00 00 00 00 61 01 00 40",
       "Bad input file: the header announces a length of 0"},
      {"values out of order", "02 00 00 00 00 00 00 00 01 62 61 01 00 01 00 40",
       "Bad input file: the header's byte values are not in ascending order"},
      {"value listed twice", "02 00 00 00 00 00 00 00 01 61 61 01 00 01 00 40",
       "Bad input file: the header's byte values are not in ascending order"},
      {"map disagrees with count",
       "02 00 00 00 00 00 00 00 20 FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       "Bad input file: the header's map of byte values disagrees with its count"},
      {"count 0", "02 00 00 00 00 00 00 00 01 61 62 00 00 02 00 40",
       "Bad input file: a count of the model is 0"},
      {"counts over 16384", "02 00 00 00 00 00 00 00 01 61 62 00 40 01 00 40",
       "Bad input file: the counts of the model add up to more than 16384"},
      // Half the counts belong to each value, yet nothing follows the header: the over-read
      // is spent on the first 16 bits and the next refill finds nothing.
      {"no coded bits", "20 00 00 00 00 00 00 00 01 61 62 01 00 01 00", nullptr},
  };
  for (const bad_case& c : cases) {
    const memory_run run = decode(from_hex(c.hex));
    EXPECT_TRUE(run.failed) << c.name;
    EXPECT_EQ(run.code, 3) << c.name;
    EXPECT_EQ(run.report, c.message ? report(c.message) : report("Bad input file", "input_bit()"))
        << c.name;
  }
}

// Every cut of a stream is refused: the decoder knows how far past the coded bits it may read.
TEST(Arithmetic, TruncatedStreamsAreRefused) {
  for (const bytes& source : {make_corpus(corpus_kind::text, 600, 2),
                              make_corpus(corpus_kind::random, 300, 3), bytes(5000, 'q')}) {
    const bytes coded = encode(source).output;
    for (std::size_t size = 1; size < coded.size(); ++size) {
      const memory_run run = decode(bytes(coded.begin(), coded.begin() + static_cast<long>(size)));
      ASSERT_TRUE(run.failed) << size << " of " << coded.size();
      EXPECT_EQ(run.code, 3);
    }
  }
}

// A count that no entry owns: a stream whose code register lies above the interval.
TEST(Arithmetic, CodeOutsideTheModelIsRefused) {
  std::array<std::uint32_t, 256> counts{};
  counts[0] = 1;
  counts[1] = 1;
  ArithModel model = model_of(counts);
  model.entries[1].high_count = 1;  // [1, 2) belongs to nobody
  set_lib_error_echo(false);
  const memory_run run = run_in_memory([&] { arith_decode_core(model, 4); }, from_hex("FF FF FF"));
  set_lib_error_echo(true);
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(run.report, report("Bad input file: the code matches no byte value"));
}

TEST(Arithmetic, DamagedStreamsEndWithinBounds) {
  const bytes source = make_corpus(corpus_kind::text, 3000, 8);
  const bytes coded = encode(source).output;
  for (std::size_t i = 9; i < coded.size(); i += 7) {
    bytes damaged = coded;
    damaged[i] ^= 0x5A;
    const memory_run run = decode(damaged);
    if (run.failed) {
      EXPECT_EQ(run.code, 3) << i;
    } else {
      EXPECT_EQ(run.output.size(), source.size()) << i;
    }
  }
}

}  // namespace
