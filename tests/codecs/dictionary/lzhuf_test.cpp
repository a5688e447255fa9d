// LZHUF: exact streams on small cases, malformed and cut streams refused, every stream the
// encoder writes decoded without a bit from past its end, round trips across the window and
// the tree's rebuilds, and jobs that do not depend on the jobs before them.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/corpus.h"
#include "tests/support/test_support.h"

namespace {

const MethodIndex lzhuf = method_by_name("lzhuf");

memory_run encode(const bytes& input) {
  return code_in_memory(lzhuf, job_direction::encode, input);
}
memory_run decode(const bytes& input) {
  return code_in_memory(lzhuf, job_direction::decode, input);
}

// In the starting tree the length code 313 (a match of 60) is 11000101 and the length code
// 256 (a match of 3) is 10001100; the position code of u = 63 is 11111111.
constexpr const char* copy_60_from_position_4095 = "3C 00 00 00 C5 FF FC";

TEST(Lzhuf, EncodesExactly) {
  const struct {
    const char* name;
    bytes source;
    const char* coded_hex;
  } cases[] = {
      {"empty source: the header alone", {}, "00 00 00 00"},
      // The 9-bit code 111001101 of character code 65 in the starting tree, then zero fill.
      {"one literal", to_bytes("A"), "01 00 00 00 E6 80"},
      // A literal, a match of 3 and its position 0 as 000 000000.
      {"a literal and a match of 3 at distance 1", to_bytes("aaaa"), "04 00 00 00 F6 C6 00 00"},
      {"three literals and a match of 9", repeated("abc", 4), "0C 00 00 00 F6 FB BD F2 40 20"},
      {"spaces match the filled window", to_bytes("   "), "03 00 00 00 8C 00 00"},
  };
  for (const auto& c : cases) {
    const memory_run run = encode(c.source);
    ASSERT_FALSE(run.failed) << c.name;
    EXPECT_EQ(hex_of(run.output), hex_of(from_hex(c.coded_hex))) << c.name;
    EXPECT_EQ(run.resets, c.source.empty() ? 0 : 1) << c.name;
  }
  const memory_run long_source = encode(make_corpus(corpus_kind::text, 300, 2));
  EXPECT_EQ(hex_of(bytes(long_source.output.begin(), long_source.output.begin() + 4)),
            "2C 01 00 00");
}

TEST(Lzhuf, DecodesExactly) {
  const struct {
    const char* name;
    const char* coded_hex;
    bytes decoded;
  } cases[] = {
      {"length 0", "00 00 00 00", {}},
      {"length 0 ignores what follows", "00 00 00 00 12 34", {}},
      {"one literal", "01 00 00 00 E6 80", to_bytes("A")},
      {"overlapping match", "04 00 00 00 F6 C6 00 00", to_bytes("aaaa")},
      {"match of 9", "0C 00 00 00 F6 FB BD F2 40 20", repeated("abc", 4)},
      {"a match of 3 copies the spaces at distance 4", "03 00 00 00 8C 01 80", to_bytes("   ")},
      // Position 4095 (which the encoder never sends) copies from the position being
      // written: positions 4036.. hold zeros until written, in every job.
      {"unwritten positions read as zero", copy_60_from_position_4095, bytes(60, 0)},
  };
  for (const auto& c : cases) {
    const memory_run run = decode(from_hex(c.coded_hex));
    ASSERT_FALSE(run.failed) << c.name << ": " << run.report;
    EXPECT_EQ(hex_of(run.output), hex_of(c.decoded)) << c.name;
  }
}

TEST(Lzhuf, RefusesMalformedInput) {
  const struct {
    const char* name;
    const char* coded_hex;
    std::size_t output_size;  // at most this is written before the refusal
    const char* message;
  } cases[] = {
      {"empty file", "", 0, "the four-byte length header is cut short"},
      {"header cut short", "01 00 00", 0, "the four-byte length header is cut short"},
      {"header with no code", "01 00 00 00", 0, "the coded data ends before the length"},
      {"huge length from a few bytes", "FF FF FF FF 5A", 3,
       "the coded data ends before the length"},
      // The literal needs 9 bits and the file has 8: the ninth would come from past its end.
      {"last code cut short", "01 00 00 00 E6", 1, "the coded data ends before the length"},
      {"last match runs past the length", "02 00 00 00 C5 FF FC", 2,
       "a match runs past the length in its header"},
  };
  for (const auto& c : cases) {
    const memory_run run = decode(from_hex(c.coded_hex));
    ASSERT_TRUE(run.failed) << c.name;
    EXPECT_EQ(run.code, 3) << c.name;
    EXPECT_NE(run.report.find("Bad input file"), std::string::npos) << c.name;
    EXPECT_NE(run.report.find(c.message), std::string::npos) << c.name << ": " << run.report;
    EXPECT_NE(run.report.find("Function: lzhuf_decode()\nCode: 3\n"), std::string::npos) << c.name;
    EXPECT_LE(run.output.size(), c.output_size) << c.name;
  }
  EXPECT_EQ(hex_of(decode(from_hex("02 00 00 00 C5 FF FC")).output), "00 00");
}

// Every stream the encoder writes decodes to its source without using a bit from past its
// end; cut short by a byte or more it is always refused, since its last byte holds a bit the
// decoder needs.
TEST(Lzhuf, EveryShortStreamDecodesWithoutBitsFromPastItsEnd) {
  const bytes text = make_corpus(corpus_kind::text, 3000, 21);
  const bytes noise = make_corpus(corpus_kind::random, 3000, 22);
  for (const bytes* source_of : {&text, &noise}) {
    for (std::size_t size = 0; size <= source_of->size(); ++size) {
      const bytes source(source_of->begin(), source_of->begin() + size);
      const bytes coded = encode(source).output;
      const memory_run back = decode(coded);
      ASSERT_FALSE(back.failed) << "length " << size << ": " << back.report;
      ASSERT_TRUE(back.output == source) << "length " << size;
      ASSERT_LE(back.reads_past_end, 1) << "length " << size;
      for (std::size_t cut : {1u, 2u}) {
        if (coded.size() < 4 + cut || size == 0) continue;
        const memory_run cut_back = decode(bytes(coded.begin(), coded.end() - cut));
        ASSERT_TRUE(cut_back.failed) << "length " << size << " cut by " << cut;
        ASSERT_EQ(cut_back.code, 3);
        ASSERT_LE(cut_back.output.size(), size);
      }
    }
  }
}

std::vector<corpus_case> window_corpus() {
  std::vector<corpus_case> cases = round_trip_corpus();
  const bytes text = make_corpus(corpus_kind::text, 3 << 20, 11);
  for (std::size_t size : {59u, 60u, 61u, 120u, 4095u, 4096u, 4097u, 4155u, 4156u, 4157u}) {
    cases.push_back({"text_" + std::to_string(size), bytes(text.begin(), text.begin() + size)});
  }
  // Random bytes are almost all literals, one character code each: these lengths sit around
  // the first rebuild of the tree, after code 32455.
  const bytes noise = make_corpus(corpus_kind::random, 40000, 13);
  for (std::size_t size : {32440u, 32454u, 32455u, 32456u, 32457u, 32470u, 40000u}) {
    cases.push_back({"random_" + std::to_string(size), bytes(noise.begin(), noise.begin() + size)});
  }
  cases.push_back({"text_3MiB", text});
  cases.push_back({"binary_300000", make_corpus(corpus_kind::binary, 300000, 5)});
  cases.push_back({"random_300000", make_corpus(corpus_kind::random, 300000, 6)});
  cases.push_back({"a_run_of_500000", bytes(500000, 0x61)});
  return cases;
}

TEST(Lzhuf, RoundTripsAcrossTheWindowAndTheRebuilds) {
  for (const corpus_case& c : window_corpus()) {
    const memory_run coded = encode(c.data);
    ASSERT_FALSE(coded.failed) << c.name;
    const memory_run back = decode(coded.output);
    ASSERT_FALSE(back.failed) << c.name << ": " << back.report;
    EXPECT_TRUE(back.output == c.data) << c.name;
    EXPECT_LE(back.reads_past_end, 1) << c.name;
  }
}

TEST(Lzhuf, JobsDoNotDependOnEarlierJobs) {
  const bytes spaces(300, 0x20);
  ASSERT_TRUE(decode(encode(spaces).output).output == spaces);
  EXPECT_EQ(hex_of(encode(to_bytes("   ")).output), "03 00 00 00 8C 00 00");
  EXPECT_EQ(hex_of(decode(from_hex(copy_60_from_position_4095)).output), hex_of(bytes(60, 0)));

  temp_dir dir;
  write_file(dir.file("three_spaces"), to_bytes("   "));
  const process_result cli =
      run_cli({"encode", "-m", "lzhuf", "-q", "-o", dir.file("coded"), dir.file("three_spaces")});
  ASSERT_EQ(cli.exit_code, 0) << cli.err;
  encode(spaces);
  EXPECT_EQ(hex_of(encode(to_bytes("   ")).output), hex_of(read_file(dir.file("coded"))));

  const bytes text = make_corpus(corpus_kind::text, 20000, 4);
  const bytes first = encode(text).output;
  decode(make_corpus(corpus_kind::random, 5000, 9));
  EXPECT_TRUE(encode(text).output == first);
  EXPECT_TRUE(decode(first).output == text);
  EXPECT_TRUE(decode(first).output == text);
}

TEST(Lzhuf, RefusesASourceTooLongForItsHeader) {
  temp_dir dir;
  const std::string source = dir.file("four_gib");
  write_file(source, {});
  std::error_code error;
  std::filesystem::resize_file(source, std::uintmax_t(1) << 32, error);
  if (error) GTEST_SKIP() << "no room for a sparse file of 4 GiB: " << error.message();
  const process_result cli =
      run_cli({"encode", "-m", "lzhuf", "-q", "-o", dir.file("coded"), source});
  EXPECT_EQ(cli.exit_code, 1);
  EXPECT_FALSE(cli.err.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("coded")) &&
               std::filesystem::file_size(dir.file("coded")) > 0);
}

}  // namespace
