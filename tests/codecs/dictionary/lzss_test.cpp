// LZSS: exact groups on small cases, clean stops on cut streams, round trips across the
// window's edges, and jobs that do not depend on the jobs before them.
#include <gtest/gtest.h>

#include "testing/corpus.h"
#include "tests/support/test_support.h"

namespace {

const MethodIndex lzss = method_by_name("lzss");

memory_run encode(const bytes& input) {
  return code_in_memory(lzss, job_direction::encode, input);
}
memory_run decode(const bytes& input) {
  return code_in_memory(lzss, job_direction::decode, input);
}

struct coded_case {
  const char* name;
  bytes source;
  const char* coded_hex;
};

TEST(Lzss, EncodesExactly) {
  const coded_case cases[] = {
      {"empty source, empty file", {}, ""},
      {"one literal under flag 01", to_bytes("A"), "01 41"},
      // A literal, then a copy of 3 from ring position 4078 that overlaps what it produces.
      {"overlapping match", to_bytes("aaaa"), "01 61 EE F0"},
      {"three literals and a match of 9", repeated("abc", 4), "07 61 62 63 EE F6"},
      {"eight literals fill a group", to_bytes("abcdefgh"), "FF 61 62 63 64 65 66 67 68"},
      {"a ninth item opens a second group", to_bytes("abcdefghi"),
       "FF 61 62 63 64 65 66 67 68 01 69"},
      {"a match is at most 18 bytes", bytes(19, 0x61), "01 61 EE FF"},
      {"the run goes on from the ring's start", bytes(40, 0x61), "01 61 EE FF 00 0F 04 00"},
      // The spaces that fill the window before the source are matched like any other bytes.
      {"spaces match the filled window", to_bytes("   "), "00 ED F0"},
  };
  for (const coded_case& c : cases) {
    const memory_run run = encode(c.source);
    ASSERT_FALSE(run.failed) << c.name;
    EXPECT_EQ(hex_of(run.output), hex_of(from_hex(c.coded_hex))) << c.name;
    EXPECT_EQ(run.reads_past_end, 0) << c.name;
  }
}

TEST(Lzss, DecodesExactlyAndStopsCleanlyAtACut) {
  const struct {
    const char* name;
    const char* coded_hex;
    const char* decoded_hex;
  } cases[] = {
      {"empty file", "", ""},
      {"literal", "01 41", "41"},
      {"overlapping match", "01 61 EE F0", "61 61 61 61"},
      {"match of 9", "07 61 62 63 EE F6", "61 62 63 61 62 63 61 62 63 61 62 63"},
      {"a match copies from the spaces", "00 00 F0", "20 20 20"},
      {"the file ends after a flag byte", "FF 61 62 63 64 65 66 67 68 01",
       "61 62 63 64 65 66 67 68"},
      {"the file ends between the two bytes of a match", "01 61 EE", "61"},
      {"the file ends inside a group of literals", "FF 61 62", "61 62"},
      {"a cut match after literals gives nothing", "03 61 62 00", "61 62"},
      // Positions 4078..4095 hold zeros until written, whatever earlier jobs wrote there.
      {"unwritten positions read as zero", "00 EE F0", "00 00 00"},
  };
  for (const auto& c : cases) {
    const memory_run run = decode(from_hex(c.coded_hex));
    ASSERT_FALSE(run.failed) << c.name;
    EXPECT_EQ(hex_of(run.output), hex_of(from_hex(c.decoded_hex))) << c.name;
    EXPECT_EQ(run.reads_past_end, 0) << c.name;
  }
}

// The shared corpus plus the lengths where the window loop changes its course: around the
// look-ahead of 18, the ring of 4096 and 4096 + 18, and more than a ring of text.
std::vector<corpus_case> window_corpus() {
  std::vector<corpus_case> cases = round_trip_corpus();
  const bytes text = make_corpus(corpus_kind::text, 3 << 20, 11);
  for (std::size_t size :
       {2u, 3u, 17u, 18u, 19u, 36u, 4095u, 4096u, 4097u, 4113u, 4114u, 4115u, 8192u, 8210u}) {
    cases.push_back({"text_" + std::to_string(size), bytes(text.begin(), text.begin() + size)});
  }
  cases.push_back({"text_3MiB", text});
  cases.push_back({"binary_300000", make_corpus(corpus_kind::binary, 300000, 5)});
  cases.push_back({"spaces_5000", bytes(5000, 0x20)});
  cases.push_back({"zeros_then_spaces", [] {
                     bytes b(5000, 0);
                     b.insert(b.end(), 5000, 0x20);
                     return b;
                   }()});
  return cases;
}

TEST(Lzss, RoundTripsAcrossTheWindow) {
  for (const corpus_case& c : window_corpus()) {
    const memory_run coded = encode(c.data);
    ASSERT_FALSE(coded.failed) << c.name;
    const memory_run back = decode(coded.output);
    ASSERT_FALSE(back.failed) << c.name;
    EXPECT_TRUE(back.output == c.data) << c.name;
  }
}

TEST(Lzss, EveryShortLengthRoundTrips) {
  const bytes text = make_corpus(corpus_kind::text, 3000, 21);
  for (std::size_t size = 0; size <= text.size(); ++size) {
    const bytes source(text.begin(), text.begin() + size);
    const memory_run back = decode(encode(source).output);
    ASSERT_TRUE(back.output == source) << "length " << size;
  }
}

// A job's bytes must not depend on what earlier jobs left in the ring: each of these follows
// a job that filled the whole ring with spaces (so the encoder's look-ahead beyond a short
// source, and the decoder's positions 4078.., would otherwise hold spaces).
TEST(Lzss, JobsDoNotDependOnEarlierJobs) {
  const bytes spaces(300, 0x20);
  const bytes polluted = encode(spaces).output;
  ASSERT_TRUE(decode(polluted).output == spaces);
  EXPECT_EQ(hex_of(encode(to_bytes("   ")).output), "00 ED F0");
  EXPECT_EQ(hex_of(decode(from_hex("00 EE F0")).output), "00 00 00");

  // The same as a fresh process gives.
  temp_dir dir;
  write_file(dir.file("three_spaces"), to_bytes("   "));
  const process_result cli =
      run_cli({"encode", "-m", "lzss", "-q", "-o", dir.file("coded"), dir.file("three_spaces")});
  ASSERT_EQ(cli.exit_code, 0) << cli.err;
  encode(spaces);
  EXPECT_EQ(hex_of(encode(to_bytes("   ")).output), hex_of(read_file(dir.file("coded"))));

  // Decoding in between does not change how a file is encoded.
  const bytes text = make_corpus(corpus_kind::text, 20000, 4);
  const bytes first = encode(text).output;
  decode(make_corpus(corpus_kind::random, 5000, 9));
  EXPECT_TRUE(encode(text).output == first);
}

}  // namespace
