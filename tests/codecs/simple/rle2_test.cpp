// "RLE Method 2": the marker choice, exact tokens for small inputs and the run limits, the two
// passes, tokens cut short by the end of the file, and round trips in memory and across
// processes.
#include "codecs/simple/rle2.h"

#include <gtest/gtest.h>

#include "codec_io/error.h"
#include "tests/support/test_support.h"

namespace {

// Checks a run-length codec whose first output byte names a marker, the input's least frequent
// value, with ties going to the lowest. After it, a byte other than the marker stands for itself.
// A marker is followed by a count byte n: 0 to 2 mean n + 1 copies of the marker itself, 3 to FF
// mean n + 1 copies of the value byte that comes next. Because the marker depends on the whole
// input, the encoder reads everything once to count and again to code, and the tests check that
// through the resets and reads of the in-memory run.
const MethodIndex rle2 = method_by_name("rle2");

// The values 01 to FF, one after the other, times times over.
bytes all_but_zero(int times) {
  bytes data;
  for (int i = 0; i < times; ++i) data = data + counting(1, 255);
  return data;
}

struct encode_case {
  const char* name;
  bytes input;
  bytes output;
};

// Other values need four in a row to become a token, as a token takes three bytes: AAA stays plain
// and AAAA becomes 00 03 41 after the marker. The marker's own value has to be escaped even when
// single, as 00 00. In the marker cases 00 occurs at most as often as the other values, and wins
// where they tie. With 00 to 81 present, 82 is the first value with count zero.
std::vector<encode_case> encode_cases() {
  return {
      {"empty gives no marker", {}, {}},
      {"one byte", to_bytes("A"), from_hex("00 41")},
      {"two different", to_bytes("AB"), from_hex("00 41 42")},
      {"pair stays plain", to_bytes("AA"), from_hex("00 41 41")},
      {"three stay plain", to_bytes("AAA"), from_hex("00 41 41 41")},
      {"four are a run", to_bytes("AAAA"), from_hex("00 00 03 41")},
      {"ten", repeat(10, 'A'), from_hex("00 00 09 41")},
      {"longest run", repeat(256, 'A'), from_hex("00 00 FF 41")},
      {"longest run plus one", repeat(257, 'A'), from_hex("00 00 FF 41 41")},
      {"run of 255 then other", repeat(255, 'A') + to_bytes("B"), from_hex("00 00 FE 41 42")},
      {"lowest absent value is the marker", counting(0, 130), from_hex("82") + counting(0, 130)},
      {"all counts equal: 00 wins", counting(0, 256), from_hex("00 00 00") + counting(1, 255)},
      {"marker pair", repeat(2, 0) + all_but_zero(2), from_hex("00 00 01") + all_but_zero(2)},
      {"marker triple", repeat(3, 0) + all_but_zero(3), from_hex("00 00 02") + all_but_zero(3)},
      {"marker run of four", repeat(4, 0) + all_but_zero(4),
       from_hex("00 00 03 00") + all_but_zero(4)},
      {"marker run of five", repeat(5, 0) + all_but_zero(6),
       from_hex("00 00 04 00") + all_but_zero(6)},
      {"marker between plain bytes", to_bytes("A") + counting(0, 256) + repeat(2, 'B'),
       from_hex("00 41 00 00") + counting(1, 255) + from_hex("42 42")},
  };
}

TEST(Rle2, EncodesExactlyInTwoPasses) {
  for (const encode_case& c : encode_cases()) {
    const memory_run run = code_in_memory(rle2, job_direction::encode, c.input);
    EXPECT_FALSE(run.failed) << c.name;
    EXPECT_EQ(hex_of(run.output), hex_of(c.output)) << c.name;
    // Empty input has nothing to count, so there is no second pass and not even a marker is
    // written.
    EXPECT_EQ(run.resets, c.input.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(run.reads, 2 * static_cast<std::int64_t>(c.input.size())) << c.name;
    // Empty coded data must decode to nothing without an error, while a file holding only a marker
    // is refused.
    const memory_run back = code_in_memory(rle2, job_direction::decode, c.output);
    EXPECT_FALSE(back.failed) << c.name;
    EXPECT_EQ(hex_of(back.output), hex_of(c.input)) << c.name;
  }
}

// Counts are 64-bit: a value seen 2^32 times is the most frequent, not one that never occurs.
TEST(Rle2, MarkerCountsDoNotWrap) {
  std::uint64_t counts[256];
  for (auto& c : counts) c = 1;
  // Cut to 32 bits this count would be 0 and 00 would win. Kept whole, it leaves 01 as the lowest
  // of the values seen once.
  counts[0] = std::uint64_t(1) << 32;
  EXPECT_EQ(rle2_marker(counts), 1);
  // A value that never occurs beats those seen once, even though 01 is lower.
  counts[7] = 0;
  EXPECT_EQ(rle2_marker(counts), 7);
}

TEST(Rle2, DecodesTokensOfAnyMarker) {
  // Marker 41: 41 03 42 is four 42, 41 00 one 41, 41 02 three 41.
  EXPECT_EQ(
      hex_of(code_in_memory(rle2, job_direction::decode, from_hex("41 41 03 42 43 41 00 41 02"))
                 .output),
      "42 42 42 42 43 41 41 41 41");
  // The marker may also be the value of a long run: after the marker FF, the token FF FF FF is the
  // marker, a count of 255 + 1 and the value FF.
  EXPECT_EQ(hex_of(code_in_memory(rle2, job_direction::decode, from_hex("FF FF FF FF")).output),
            hex_of(repeat(256, 0xFF)));
}

// A token cut short is malformed input (so is a marker with no token); what came before stays.
TEST(Rle2, TokenCutShortIsMalformed) {
  const char* const cut = "Input file ends inside a run token";
  const char* const bare = "Input file holds a marker byte and no token";
  // A count of 3 or more needs a value byte, so 00 05 at the end is cut short, while 00 02 would
  // be complete. In the last case 07 04 42 writes five 42 before the unfinished 07 09.
  const struct {
    const char* name;
    const char* input_hex;
    const char* message;
    const char* written_hex;
  } cases[] = {
      {"marker alone", "00", bare, ""},
      {"FF marker alone", "FF", bare, ""},
      {"escape without count", "00 41 00", cut, "41"},
      {"run without value", "00 41 00 05", cut, "41"},
      {"after a whole run", "07 07 04 42 07 09", cut, "42 42 42 42 42"},
  };
  for (const auto& c : cases) {
    const memory_run run = code_in_memory(rle2, job_direction::decode, from_hex(c.input_hex));
    EXPECT_TRUE(run.failed) << c.name;
    EXPECT_EQ(run.report, lib_error_report(c.message, "rle2_decode()", lib_error_code::bad_input))
        << c.name;
    EXPECT_EQ(hex_of(run.output), hex_of(from_hex(c.written_hex))) << c.name;
    EXPECT_EQ(run.reads_past_end, 0) << c.name;
  }
}

// Runs on both sides of the limits, of the marker and of other values.
std::vector<corpus_case> limits_corpus() {
  std::vector<corpus_case> cases;
  // The steps lie around 3 and 4, where a run starts to pay, and around 256 and 512, where a run
  // fills one or two tokens exactly.
  for (std::size_t length : {1u, 2u, 3u, 4u, 5u, 255u, 256u, 257u, 258u, 512u, 513u, 1000u}) {
    const std::string size = std::to_string(length);
    cases.push_back({"run_" + size, repeat(length, 0xFF)});
    // 00 is the rarest value here, so these are runs of the marker.
    cases.push_back({"marker_run_" + size,
                     all_but_zero(3) + repeat(length, 0) + all_but_zero(2000) + repeat(length, 0)});
    // The single D joins the run after it, so that run is one longer than the length in the name:
    // size 3 gives three C, which stay plain, and four D, which become a token.
    cases.push_back({"mixed_" + size, to_bytes("AB") + repeat(length, 'C') + to_bytes("D") +
                                          repeat(length, 'D') + to_bytes("E")});
  }
  return cases;
}

TEST(Rle2, RoundTripsInMemory) {
  std::vector<corpus_case> corpus = round_trip_corpus();
  // The loop keeps the temporary vector alive, so its elements can be moved out.
  for (corpus_case& c : limits_corpus()) corpus.push_back(std::move(c));
  for (const corpus_case& c : corpus) {
    const memory_run coded = code_in_memory(rle2, job_direction::encode, c.data);
    ASSERT_FALSE(coded.failed) << c.name;
    const memory_run back = code_in_memory(rle2, job_direction::decode, coded.output);
    ASSERT_FALSE(back.failed) << c.name;
    EXPECT_TRUE(back.output == c.data) << c.name;
  }
}

TEST(Rle2, RoundTripsAcrossProcesses) {
  temp_dir dir;
  // Every case reuses these three paths, so from the second case on the commands write over
  // existing files.
  const std::string source = dir.file("source"), coded = dir.file("coded"), back = dir.file("back");
  std::vector<corpus_case> corpus = limits_corpus();
  corpus.push_back({"empty", {}});
  corpus.push_back({"every_byte_value", counting(0, 256)});
  for (const corpus_case& c : corpus) {
    write_file(source, c.data);
    ASSERT_EQ(run_cli({"encode", "-q", "-f", "-m", "rle2", "-o", coded, source}).exit_code, 0)
        << c.name;
    ASSERT_EQ(run_cli({"decode", "-q", "-f", "-m", "RLE Method 2", "-o", back, coded}).exit_code, 0)
        << c.name;
    EXPECT_TRUE(read_file(back) == c.data) << c.name;
  }
}

// The command must fail although no decoded byte is lost: the lone 00 is taken as the marker, and
// the output kept by --keep-partial is empty.
TEST(Rle2, BareMarkerFileFailsWithCode3) {
  temp_dir dir;
  write_file(dir.file("coded"), from_hex("00"));
  const process_result result = run_cli({"decode", "-q", "-f", "--keep-partial", "-m", "rle2", "-o",
                                         dir.file("back"), dir.file("coded")});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_NE(result.err.find(lib_error_report("Input file holds a marker byte and no token",
                                             "rle2_decode()", 3)),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(read_file(dir.file("back")).empty());
}

}  // namespace
