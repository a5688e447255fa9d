// "RLE Method 1": exact blocks for small inputs and the block limits, what the decoder does
// with a block the file cuts short, and round trips in memory and across processes.
#include <gtest/gtest.h>

#include "codec_io/error.h"
#include "tests/support/test_support.h"

namespace {

// Checks the run-length codec against byte strings worked out by hand, then against itself. A
// block is a control byte and its data: 00 to 7F announce a literal of control + 1 bytes, 80 to FF
// a run of control - 126 copies of the one byte that follows. The table tests go through the codec
// in memory and compare hex text, so a mismatch prints both strings. The last two tests run the
// command line on files in a temporary directory, where a failure shows as an exit code and a
// report on stderr.
const MethodIndex rle1 = method_by_name("rle1");

struct encode_case {
  const char* name;
  bytes input;
  bytes output;
};

// Two equal bytes already end a literal and start a run, so ABBC becomes three blocks: 00 41, 80
// 42, 00 43. Ten equal bytes give 88, since 0x88 - 126 is 10. Past 129 equal bytes the rest starts
// afresh: one left over is a literal (00 41), two are a run (80 41).
std::vector<encode_case> encode_cases() {
  return {
      {"empty", {}, {}},
      {"one byte", to_bytes("A"), from_hex("00 41")},
      {"two different", to_bytes("AB"), from_hex("01 41 42")},
      {"three, no run", to_bytes("ABA"), from_hex("02 41 42 41")},
      {"pair is a run", to_bytes("AA"), from_hex("80 41")},
      {"run then single", to_bytes("AAB"), from_hex("80 41 00 42")},
      {"run of three then single", to_bytes("AAAB"), from_hex("81 41 00 42")},
      {"trailing pair ends the literal", to_bytes("ABB"), from_hex("00 41 80 42")},
      {"pair inside", to_bytes("ABBC"), from_hex("00 41 80 42 00 43")},
      {"ten equal", repeat(10, 'A'), from_hex("88 41")},
      {"longest run", repeat(129, 'A'), from_hex("FF 41")},
      {"longest run plus one", repeat(130, 'A'), from_hex("FF 41 00 41")},
      {"longest run plus two", repeat(131, 'A'), from_hex("FF 41 80 41")},
      {"run of 128 then other", repeat(128, 'A') + to_bytes("B"), from_hex("FE 41 00 42")},
      {"longest literal", counting(0, 128), from_hex("7F") + counting(0, 128)},
      {"longest literal plus one", counting(0, 129),
       from_hex("7F") + counting(0, 128) + from_hex("00 80")},
      // The buffer fills at 128 bytes just as its last two match: the pair goes to a run.
      {"full literal ending in a pair", counting(0, 127) + from_hex("7E"),
       from_hex("7D") + counting(0, 126) + from_hex("80 7E")},
      {"runs of FF", repeat(3, 0xFF) + from_hex("00") + repeat(2, 0xFF),
       from_hex("81 FF 00 00 80 FF")},
  };
}

TEST(Rle1, EncodesExactly) {
  for (const encode_case& c : encode_cases()) {
    const memory_run run = code_in_memory(rle1, job_direction::encode, c.input);
    EXPECT_FALSE(run.failed) << c.name;
    EXPECT_EQ(hex_of(run.output), hex_of(c.output)) << c.name;
    EXPECT_EQ(run.reads_past_end, 0) << c.name;
    // Decodes the table's bytes, not the encoder's, so a mistake shared by both directions can't
    // cancel out.
    const memory_run back = code_in_memory(rle1, job_direction::decode, c.output);
    EXPECT_FALSE(back.failed) << c.name;
    EXPECT_EQ(hex_of(back.output), hex_of(c.input)) << c.name;
  }
}

TEST(Rle1, EveryControlByteIsABlock) {
  // The highest control byte, FF, is a run of 129 and no end mark or escape.
  EXPECT_EQ(hex_of(code_in_memory(rle1, job_direction::decode, from_hex("FF 00")).output),
            hex_of(repeat(129, 0)));
  EXPECT_EQ(
      hex_of(code_in_memory(rle1, job_direction::decode, from_hex("80 07 7F") + counting(0, 128))
                 .output),
      hex_of(repeat(2, 7) + counting(0, 128)));
}

// A block cut short is malformed input; the bytes decoded before the cut stay written.
TEST(Rle1, BlockCutShortIsMalformed) {
  // In the second case 81 41 gives three 41, then 02 announces three literal bytes and only two
  // follow; both are still written. In the third, 85 announces seven copies but has no value, so
  // nothing is added after 41 42.
  const struct {
    const char* name;
    const char* input_hex;
    const char* written_hex;
  } cases[] = {
      {"literal control alone", "00", ""},
      {"literal short of bytes", "81 41 02 42 43", "41 41 41 42 43"},
      {"run without its value", "01 41 42 85", "41 42"},
  };
  for (const auto& c : cases) {
    const memory_run run = code_in_memory(rle1, job_direction::decode, from_hex(c.input_hex));
    EXPECT_TRUE(run.failed) << c.name;
    EXPECT_EQ(run.code, lib_error_code::bad_input) << c.name;
    EXPECT_EQ(run.report, lib_error_report("Input file ends inside a block", "rle1_decode()", 3))
        << c.name;
    EXPECT_EQ(hex_of(run.output), hex_of(from_hex(c.written_hex))) << c.name;
    EXPECT_EQ(run.reads_past_end, 0) << c.name;
  }
}

// Lengths on both sides of the block limits, for runs and for literals.
std::vector<corpus_case> limits_corpus() {
  std::vector<corpus_case> cases;
  for (std::size_t length : {2u, 3u, 127u, 128u, 129u, 130u, 131u, 256u, 257u, 258u, 1000u}) {
    cases.push_back({"run_" + std::to_string(length), repeat(length, 0xFF)});
    // Neighbours differ by 7, or by 8 where i crosses a multiple of 256, so no pair occurs and the
    // data stays literal. At length 1000 that takes seven blocks of 128 and one of 104.
    bytes literal(length);
    for (std::size_t i = 0; i < length; ++i)
      literal[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    cases.push_back({"literal_" + std::to_string(length), literal});
    cases.push_back(
        {"literal_run_" + std::to_string(length), literal + repeat(length, 0x41) + literal});
  }
  return cases;
}

TEST(Rle1, RoundTripsInMemory) {
  std::vector<corpus_case> corpus = round_trip_corpus();
  // The temporary vector lives until the loop ends, so moving its elements out is valid.
  for (corpus_case& c : limits_corpus()) corpus.push_back(std::move(c));
  for (const corpus_case& c : corpus) {
    const memory_run coded = code_in_memory(rle1, job_direction::encode, c.data);
    // ASSERT ends the test here, as decoding the output of a failed encode would tell nothing.
    ASSERT_FALSE(coded.failed) << c.name;
    EXPECT_EQ(coded.reads_past_end, 0) << c.name;
    const memory_run back = code_in_memory(rle1, job_direction::decode, coded.output);
    ASSERT_FALSE(back.failed) << c.name;
    EXPECT_TRUE(back.output == c.data) << c.name;
  }
}

TEST(Rle1, RoundTripsAcrossProcesses) {
  temp_dir dir;
  const std::string source = dir.file("source"), coded = dir.file("coded"), back = dir.file("back");
  std::vector<corpus_case> corpus = limits_corpus();
  corpus.push_back({"empty", {}});
  corpus.push_back({"one_byte", {0x41}});
  corpus.push_back({"every_byte_value", counting(0, 256)});
  for (const corpus_case& c : corpus) {
    write_file(source, c.data);
    ASSERT_EQ(run_cli({"encode", "-q", "-f", "-m", "rle1", "-o", coded, source}).exit_code, 0)
        << c.name;
    // Decoding names the method by its long name and encoding by its short one, so both lookups
    // are covered.
    ASSERT_EQ(run_cli({"decode", "-q", "-f", "-m", "RLE Method 1", "-o", back, coded}).exit_code, 0)
        << c.name;
    EXPECT_TRUE(read_file(back) == c.data) << c.name;
  }
}

TEST(Rle1, TruncatedFileFailsWithCode3AndKeepsWhatCameBefore) {
  temp_dir dir;
  // 80 41 gives 41 41; 03 announces four literal bytes, of which 42 and 43 exist.
  write_file(dir.file("coded"), from_hex("80 41 03 42 43"));
  const process_result result = run_cli({"decode", "-q", "-f", "--keep-partial", "-m", "rle1", "-o",
                                         dir.file("back"), dir.file("coded")});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_NE(result.err.find(lib_error_report("Input file ends inside a block", "rle1_decode()", 3)),
            std::string::npos)
      << result.err;
  EXPECT_EQ(hex_of(read_file(dir.file("back"))), "41 41 42 43");
}

}  // namespace
