// "Hex" and "Nibble-Byte": exact text and pairs, what the hex decoder takes and refuses, round
// trips, the decoder-less Nibble-Byte entry, and hex text exchanged with coreutils' basenc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

#include "codec_io/error.h"
#include "frame/strings.h"
#include "testing/corpus.h"
#include "tests/support/test_support.h"

namespace {

const MethodIndex hex = method_by_name("hex");
const MethodIndex nibble = method_by_name("nibble");

bytes every_byte_value() {
  bytes data(256);
  std::iota(data.begin(), data.end(), 0);
  return data;
}

TEST(Hex, EncodesUpperCasePairs) {
  EXPECT_TRUE(code_in_memory(hex, job_direction::encode, {}).output.empty());
  EXPECT_EQ(to_text(code_in_memory(hex, job_direction::encode, from_hex("00 0A 41 FF")).output),
            "000A41FF");
  const memory_run run = code_in_memory(hex, job_direction::encode, every_byte_value());
  const std::string text = to_text(run.output);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(2 * 0x9A, 12), "9A9B9C9D9E9F");
  EXPECT_EQ(text.substr(504), "FCFDFEFF");
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(Hex, DecodesDigitsInEitherCaseAndSkipsLineBreaksAndBlanks) {
  const struct {
    const char* text;
    const char* output_hex;
  } cases[] = {
      {"", ""},
      {"4142", "41 42"},
      {"000A41FF", "00 0A 41 FF"},
      {"ff", "FF"},
      {"aBcDeF", "AB CD EF"},
      {"41 42", "41 42"},
      {"41\r\n42\n", "41 42"},
      {"\t4 1\t", "41"},
      {"\n", ""},
  };
  for (const auto& c : cases) {
    const memory_run run = code_in_memory(hex, job_direction::decode, to_bytes(c.text));
    EXPECT_FALSE(run.failed) << c.text;
    EXPECT_EQ(hex_of(run.output), hex_of(from_hex(c.output_hex))) << c.text;
  }
}

// The complete pairs ahead of the fault are written, then the job fails with code 3.
TEST(Hex, RefusesOtherCharactersAndALoneLastDigit) {
  const char* const lone = "Input file ends with a hexadecimal digit that has no partner";
  const char* const other = "Input file holds a character that is not a hexadecimal digit";
  const struct {
    const char* text;
    const char* message;
    const char* written_hex;
  } cases[] = {
      {"4", lone, ""},        {"414", lone, "41"},    {"41 4\n", lone, "41"},
      {"4G", other, ""},      {"41 4G", other, "41"}, {"0x41", other, ""},
      {"41,42", other, "41"}, {"41\f", other, "41"},  {"41\xFF", other, "41"},
  };
  for (const auto& c : cases) {
    const memory_run run = code_in_memory(hex, job_direction::decode, to_bytes(c.text));
    EXPECT_TRUE(run.failed) << c.text;
    EXPECT_EQ(run.report, lib_error_report(c.message, "hex_decode()", lib_error_code::bad_input))
        << c.text;
    EXPECT_EQ(hex_of(run.output), hex_of(from_hex(c.written_hex))) << c.text;
  }
}

// Where the source is lent as a window, runs of digits decode many at a time. Every byte value
// at every place of a run long enough for two such steps, after a digit still waiting for its
// partner or not, must decode as it does byte by byte: the same bytes, the same refusal. With
// vectors and with the portable form of the step.
TEST(Hex, RunsOfDigitsDecodeAsTheBytePathDecodesThem) {
  const quiet_coding quiet;
  const std::string digits = "0123456789abcdefABCDEF9876543210fedcbaFEDCBA0123456789aBcDeF0011";
  // The lead's first byte comes through the slots, before any window.
  for (const bool vectors : {true, false}) {
    const processor_features_limited features(vectors ? all_processor_features : 0);
    for (const std::string lead : {"\n", "\n7"}) {
      for (std::size_t at = 0; at < digits.size(); ++at) {
        for (int value = 0; value < 256; ++value) {
          bytes input = to_bytes(lead + digits + digits + (lead.size() == 1 ? "" : "8"));
          input[lead.size() + at] = static_cast<std::uint8_t>(value);
          const memory_run plain = code_in_memory(hex, job_direction::decode, input);
          const memory_run lent = code_in_memory_windowed(hex, job_direction::decode, input, 4096);
          ASSERT_EQ(lent.failed, plain.failed) << lead << " " << at << " " << value;
          ASSERT_EQ(lent.report, plain.report) << lead << " " << at << " " << value;
          ASSERT_TRUE(lent.output == plain.output)
              << lead << " " << at << " " << value << " " << vectors;
        }
      }
    }
  }
}

// Hex text as other tools lay it out: pairs between blanks, lines of 76 digits, CR LF line
// ends, and a mix; through windows of a few sizes it must decode as it does byte by byte.
TEST(Hex, LaidOutTextDecodesAsTheBytePathDecodesIt) {
  const std::string digits = to_text(
      code_in_memory(hex, job_direction::encode, make_corpus(corpus_kind::text, 3000, 8)).output);
  auto laid_out = [&](std::size_t every, const std::string& gap) {
    std::string text;
    for (std::size_t i = 0; i < digits.size(); i += every) text += digits.substr(i, every) + gap;
    return text;
  };
  const std::string cases[] = {
      laid_out(2, " "),
      laid_out(76, "\n"),
      laid_out(64, "\r\n"),
      laid_out(2, " ") + digits,
      digits + laid_out(6, "\t") + laid_out(40, "\n"),
  };
  for (const std::string& text : cases) {
    const memory_run plain = code_in_memory(hex, job_direction::decode, to_bytes(text));
    ASSERT_FALSE(plain.failed) << plain.report;
    for (const std::size_t window : {61u, 4096u}) {
      const memory_run lent =
          code_in_memory_windowed(hex, job_direction::decode, to_bytes(text), window);
      EXPECT_FALSE(lent.failed) << lent.report;
      EXPECT_TRUE(lent.output == plain.output) << text.substr(0, 40) << " window " << window;
    }
  }
}

TEST(Hex, RoundTripsInMemoryAndAcrossProcesses) {
  for (const corpus_case& c : round_trip_corpus()) {
    const memory_run coded = code_in_memory(hex, job_direction::encode, c.data);
    ASSERT_EQ(coded.output.size(), 2 * c.data.size()) << c.name;
    const memory_run back = code_in_memory(hex, job_direction::decode, coded.output);
    ASSERT_FALSE(back.failed) << c.name;
    EXPECT_TRUE(back.output == c.data) << c.name;
  }
  temp_dir dir;
  for (const bytes& data : {bytes{}, bytes{0x41}, every_byte_value()}) {
    write_file(dir.file("source"), data);
    ASSERT_EQ(
        run_cli({"encode", "-q", "-f", "-m", "hex", "-o", dir.file("coded"), dir.file("source")})
            .exit_code,
        0);
    ASSERT_EQ(
        run_cli({"decode", "-q", "-f", "-m", "Hex", "-o", dir.file("back"), dir.file("coded")})
            .exit_code,
        0);
    EXPECT_TRUE(read_file(dir.file("back")) == data);
  }
}

TEST(Hex, BadTextFailsWithCode3AndKeepsThePairsBefore) {
  temp_dir dir;
  write_file(dir.file("coded"), to_bytes("4142\n43?"));
  const process_result result = run_cli({"decode", "-q", "-f", "--keep-partial", "-m", "hex", "-o",
                                         dir.file("back"), dir.file("coded")});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_NE(result.err.find("Function: hex_decode()\nCode: 3\n"), std::string::npos) << result.err;
  EXPECT_EQ(hex_of(read_file(dir.file("back"))), "41 42 43");
}

// Our hex text is what basenc --base16 -w0 writes, and each side decodes the other's.
TEST(Hex, AgreesWithBasenc) {
  if (std::system("basenc --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "basenc not found";
  temp_dir dir;
  bytes data = every_byte_value();
  for (const corpus_case& c : round_trip_corpus())
    if (c.name == "random") data.insert(data.end(), c.data.begin(), c.data.end());
  write_file(dir.file("source"), data);
  ASSERT_EQ(run_cli({"encode", "-q", "-f", "-m", "hex", "-o", dir.file("ours"), dir.file("source")})
                .exit_code,
            0);
  const std::string theirs = dir.file("theirs"), back = dir.file("back");
  ASSERT_EQ(std::system(
                ("basenc --base16 -w0 < '" + dir.file("source") + "' > '" + theirs + "'").c_str()),
            0);
  EXPECT_TRUE(read_file(dir.file("ours")) == read_file(theirs));
  ASSERT_EQ(
      std::system(("basenc -d --base16 < '" + dir.file("ours") + "' > '" + back + "'").c_str()), 0);
  EXPECT_TRUE(read_file(back) == data);
  // basenc's default output wraps lines at 76 characters; the line breaks are skipped.
  ASSERT_EQ(
      std::system(("basenc --base16 < '" + dir.file("source") + "' > '" + theirs + "'").c_str()),
      0);
  ASSERT_EQ(run_cli({"decode", "-q", "-f", "-m", "hex", "-o", back, theirs}).exit_code, 0);
  EXPECT_TRUE(read_file(back) == data);
}

TEST(NibbleByte, EncodesPairsWithBitTwoSet) {
  EXPECT_TRUE(code_in_memory(nibble, job_direction::encode, {}).output.empty());
  EXPECT_EQ(
      hex_of(code_in_memory(nibble, job_direction::encode, from_hex("00 41 5A FF 04")).output),
      "04 04 44 05 54 0E F4 0F 04 04");
  const memory_run run = code_in_memory(nibble, job_direction::encode, every_byte_value());
  ASSERT_EQ(run.output.size(), 512u);
  for (std::size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(run.output[2 * i], (i & 0xF0) | 0x04) << i;
    EXPECT_EQ(run.output[2 * i + 1], (i & 0x0F) | 0x04) << i;
  }
}

TEST(NibbleByte, HasNoDecoderAndSaysWhy) {
  const method_entry* entry = find_method(nibble);
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->can(job_direction::decode));
  EXPECT_EQ(entry->no_decoder_reason, missing_decoder::irreversible);
  temp_dir dir;
  write_file(dir.file("coded"), from_hex("44 05"));
  const process_result result =
      run_cli({"decode", "-q", "-f", "-m", "nibble", "-o", dir.file("back"), dir.file("coded")});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.err.find(string_table(string_id::nibble_irreversible)), std::string::npos)
      << result.err;
}

}  // namespace
