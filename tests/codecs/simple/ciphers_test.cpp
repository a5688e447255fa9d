// The password and inversion ciphers: exact bytes on small cases, the key cycle, and round
// trips over the shared corpus for every entry that runs them.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// The table of cases below copies these three values. Objects at namespace scope in one file are
// initialized in the order they are declared, so the lookups must stay above it.
const MethodIndex addsub = method_by_name("addsub");
const MethodIndex invert = method_by_name("invert");
const MethodIndex xor_entry = method_by_name("xor");

struct cipher_case {
  const char* name;
  MethodIndex method;
  job_direction direction;
  // Passed as a C string, so a key with a zero byte inside cannot be given here;
  // KeyStopsAtItsFirstZeroByte builds its own.
  const char* password;
  const char* input_hex;
  const char* output_hex;
};

const cipher_case cases[] = {
    // 'a'+'k'=0xCC, 'b'+'e'=0xC7, 'c'+'y'=0xDC, then the key starts over: 'd'+'k'=0xCF.
    {"add cycles the key", addsub, job_direction::encode, "key", "61 62 63 64", "CC C7 DC CF"},
    {"add wraps modulo 256", addsub, job_direction::encode, "\x02", "FE FF 00", "00 01 02"},
    {"subtract wraps modulo 256", addsub, job_direction::decode, "\x02", "00 01 02", "FE FF 00"},
    {"XOR is the additive cipher", xor_entry, job_direction::encode, "key", "61 62 63 64",
     "CC C7 DC CF"},
    {"empty source gives empty output", addsub, job_direction::encode, "", "", ""},
    {"invert complements", invert, job_direction::encode, "", "00 FF 5A", "FF 00 A5"},
    {"invert decodes the same way", invert, job_direction::decode, "", "FF 00 A5", "00 FF 5A"},
};

TEST(Ciphers, ExactBytes) {
  for (const cipher_case& c : cases) {
    const memory_run run = code_in_memory(c.method, c.direction, from_hex(c.input_hex), c.password);
    EXPECT_FALSE(run.failed) << c.name;
    // The expected text goes through from_hex and hex_of as well, so spacing in the table does not
    // matter and a mismatch prints as hex.
    EXPECT_EQ(hex_of(run.output), hex_of(from_hex(c.output_hex))) << c.name;
    // One read per source byte, never past the end.
    EXPECT_EQ(run.reads_past_end, 0) << c.name;
  }
}

TEST(Ciphers, KeyStopsAtItsFirstZeroByte) {
  // The explicit length 5 keeps the zero and "cd" in the string; built from the literal alone it
  // would end at "ab".
  const memory_run run =
      code_in_memory(addsub, job_direction::encode, from_hex("00 00 00"), std::string("ab\0cd", 5));
  // Adding to zero bytes shows the key itself: 'a', 'b', then 'a' again. A key running on through
  // its zero would give 00 third.
  EXPECT_EQ(hex_of(run.output), "61 62 61");
}

TEST(Ciphers, RoundTripOverCorpus) {
  for (const MethodIndex method : {addsub, invert, xor_entry}) {
    for (const corpus_case& c : round_trip_corpus()) {
      const memory_run coded = code_in_memory(method, job_direction::encode, c.data, "pass word");
      ASSERT_FALSE(coded.failed) << c.name;
      EXPECT_EQ(coded.output.size(), c.data.size()) << c.name;
      const memory_run back =
          code_in_memory(method, job_direction::decode, coded.output, "pass word");
      ASSERT_FALSE(back.failed) << c.name;
      // Compared inside EXPECT_TRUE so that a mismatch does not print both buffers.
      EXPECT_TRUE(back.output == c.data) << "method " << method << ", " << c.name;
    }
  }
}

}  // namespace
