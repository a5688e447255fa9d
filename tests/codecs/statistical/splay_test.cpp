// "Splay": exact streams for short sources worked out by hand, malformed streams, a long run
// whose codes shrink to one bit, and round trips over the shared corpus.
#include <gtest/gtest.h>

#include "codec_io/error.h"
#include "tests/support/test_support.h"

namespace {

const MethodIndex splay = method_by_name("splay");

// How the expected bytes come about. The starting tree is balanced with the leaves 0 to 255 in
// order, so a byte's first code is the byte itself, MSB first. Semi-splaying a leaf at depth 8
// lifts it, its grandparent, that node's grandparent and so on: each of them takes the place of
// its parent's sibling. The leaf ends at depth 4, and the branch taken at each of the four
// levels is the opposite of the branch its parent took before, so the second code of byte
// b7..b0 is the complement of b7 b5 b3 b1. A leaf at depth 4 goes to depth 2 the next time,
// then to depth 1 (the sibling of the root's other child), where it stays.
struct splay_case {
  const char* name;
  const char* source_hex;
  const char* coded_hex;
};

const splay_case cases[] = {
    {"empty source is the header alone", "", "00 00 00 00 00 00 00 00"},
    {"first byte is sent as itself", "41", "01 00 00 00 00 00 00 00 41"},
    // 41 = 01000001; second code ~0 ~0 ~0 ~0 = 1111, padded with 0000: F0.
    {"a repeated byte gets a 4-bit code", "41 41", "02 00 00 00 00 00 00 00 41 F0"},
    // 42 shared 41's path down to 41's parent P. That parent's parent sits at 111 now, P stays
    // its left child (0), and the pair of leaves 42 and 43 hangs where 41 was, P's right (1).
    // So 42 = 111 0 1 0, padded with 00: 11101000 = E8.
    {"a neighbour's path shortens too", "41 42", "02 00 00 00 00 00 00 00 41 E8"},
    // 80 = 1 0000000 hung below the root's right child R. The two splays before it moved R down
    // to 111 (41's lifted nodes took its place), so its code is 111 0000000: it starts at bit
    // 14, crosses into the third byte and fills it exactly.
    {"a code crosses a byte boundary", "41 42 80", "03 00 00 00 00 00 00 00 41 EB 80"},
    // FF's second code is 0000, the same bits as the padding: only the count ends the stream.
    {"padding looks like a code", "FF FF", "02 00 00 00 00 00 00 00 FF 00"},
    // 00000000, then 1111, then 00, then 1 and 1 again: 16 bits, no padding byte.
    {"codes shrink 8 4 2 1 1", "00 00 00 00 00", "05 00 00 00 00 00 00 00 00 F3"},
};

// The rows run one after another in one process, so each also shows that a job starts from
// the balanced tree and an empty bit buffer, whatever the job before it left.
TEST(Splay, ExactBytesBothWays) {
  for (const splay_case& c : cases) {
    const memory_run coded = code_in_memory(splay, job_direction::encode, from_hex(c.source_hex));
    ASSERT_FALSE(coded.failed) << c.name << ": " << coded.report;
    EXPECT_EQ(hex_of(coded.output), hex_of(from_hex(c.coded_hex))) << c.name;
    EXPECT_EQ(coded.reads_past_end, 0) << c.name;

    const memory_run back = code_in_memory(splay, job_direction::decode, from_hex(c.coded_hex));
    ASSERT_FALSE(back.failed) << c.name << ": " << back.report;
    EXPECT_EQ(hex_of(back.output), hex_of(from_hex(c.source_hex))) << c.name;
    EXPECT_EQ(back.reads_past_end, 0) << c.name;
  }
}

TEST(Splay, LongRunCostsAboutOneBitPerByte) {
  // 1000 zero bytes: 8 + 4 + 2 bits, then 997 one-bit codes "1". 1011 bits in all: 00 F3, then
  // 124 bytes FF, then the last three 1 bits padded: E0. The header holds 1000 = 0x3E8.
  bytes expected = from_hex("E8 03 00 00 00 00 00 00 00 F3");
  expected.insert(expected.end(), 124, 0xFF);
  expected.push_back(0xE0);
  const memory_run coded = code_in_memory(splay, job_direction::encode, bytes(1000, 0));
  EXPECT_EQ(hex_of(coded.output), hex_of(expected));
}

TEST(Splay, VeryLongCodesRoundTrip) {
  // Every byte value twice, in ascending order, two rounds: the first round leaves a deep,
  // lopsided tree behind, and in the second some codes grow past 56 bits (170 for byte 2).
  // 4793 code bits in all, worked out with a separate model of the tree: 600 bytes and 8 of
  // header.
  bytes source;
  for (int round = 0; round < 2; ++round)
    for (int value = 0; value < 256; ++value) source.insert(source.end(), 2, std::uint8_t(value));
  const memory_run coded = code_in_memory(splay, job_direction::encode, source);
  EXPECT_EQ(coded.output.size(), 608u);
  const memory_run back = code_in_memory(splay, job_direction::decode, coded.output);
  ASSERT_FALSE(back.failed) << back.report;
  EXPECT_TRUE(back.output == source);
}

TEST(Splay, DecoderStopsAtTheAnnouncedCount) {
  const memory_run run =
      code_in_memory(splay, job_direction::decode, from_hex("01 00 00 00 00 00 00 00 41 99 42"));
  ASSERT_FALSE(run.failed) << run.report;
  EXPECT_EQ(hex_of(run.output), "41");
  EXPECT_EQ(run.reads, 9);  // the trailing bytes are never read
}

struct bad_stream {
  const char* name;
  const char* coded_hex;
  const char* message;
};

constexpr const char* short_header = "Splay input ends inside its 8-byte length header";
constexpr const char* short_body =
    "Splay input ends before the number of bytes its header announces";

const bad_stream bad_streams[] = {
    {"empty input", "", short_header},
    {"three header bytes", "05 00 00", short_header},
    {"header without body", "01 00 00 00 00 00 00 00", short_body},
    {"second byte missing", "02 00 00 00 00 00 00 00 41", short_body},
    // "41 42 80" without its last byte: two of the ten bits of 80's code are there.
    {"code cut inside", "03 00 00 00 00 00 00 00 41 EB", short_body},
    {"huge count", "FF FF FF FF FF FF FF FF 00 00", short_body},
};

TEST(Splay, MalformedStreamsAreRejected) {
  for (const bad_stream& c : bad_streams) {
    const bytes input = from_hex(c.coded_hex);
    const memory_run run = code_in_memory(splay, job_direction::decode, input);
    ASSERT_TRUE(run.failed) << c.name;
    EXPECT_EQ(run.code, lib_error_code::bad_input) << c.name;
    EXPECT_EQ(run.report, lib_error_report(c.message, "splay_decode()", 3)) << c.name;
    EXPECT_EQ(run.reads_past_end, 0) << c.name;
    // Every code is at least one bit long.
    EXPECT_LE(run.output.size(), 8 * input.size()) << c.name;
  }
}

TEST(Splay, RoundTripOverCorpus) {
  for (const corpus_case& c : round_trip_corpus()) {
    const memory_run coded = code_in_memory(splay, job_direction::encode, c.data);
    ASSERT_FALSE(coded.failed) << c.name;
    const memory_run back = code_in_memory(splay, job_direction::decode, coded.output);
    ASSERT_FALSE(back.failed) << c.name << ": " << back.report;
    EXPECT_TRUE(back.output == c.data) << c.name;
  }
}

TEST(Splay, TextAndRunsShrink) {
  for (const corpus_case& c : round_trip_corpus()) {
    if (c.name != "text" && c.name != "runs" && c.name != "zeros_200000") continue;
    const memory_run coded = code_in_memory(splay, job_direction::encode, c.data);
    EXPECT_LT(coded.output.size(), c.data.size() * 3 / 4) << c.name;
  }
}

TEST(Splay, CommandLineRoundTripAndTruncatedStream) {
  temp_dir dir;
  bytes source = to_bytes("splay trees give recently seen bytes short codes\n");
  for (int i = 0; i < 6; ++i) source.insert(source.end(), source.begin(), source.end());
  write_file(dir.file("source"), source);

  process_result run =
      run_cli({"encode", "-q", "-m", "splay", "-o", dir.file("coded"), dir.file("source")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  run = run_cli({"decode", "-q", "-m", "Splay", "-o", dir.file("back"), dir.file("coded")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(read_file(dir.file("back")) == source);

  bytes coded = read_file(dir.file("coded"));
  coded.resize(coded.size() / 2);
  write_file(dir.file("cut"), coded);
  run = run_cli({"decode", "-q", "-m", "splay", "-o", dir.file("cut_back"), dir.file("cut")});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_NE(run.err.find(short_body), std::string::npos) << run.err;
}

}  // namespace
