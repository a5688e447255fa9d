// LZW: exact streams for small sources, the growing widths and the 13-bit CLEAR checked against
// streams built here code by code, the decoder's refusals, allocation failures injected through
// the allocator the nodes come from, and round trips in memory and across processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>

#include "codec_io/error.h"
#include "testing/corpus.h"
#include "tests/support/test_support.h"

// The dictionary nodes come from the non-throwing allocator; a test can make it fail after a
// number of allocations. Negative: never fail.
namespace {
std::atomic<long> nothrow_allocations_left{-1};
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (nothrow_allocations_left.load() == 0) return nullptr;
  if (nothrow_allocations_left.load() > 0) --nothrow_allocations_left;
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

const MethodIndex lzw = method_by_name("lzw");
constexpr int clear_code = 256, end_code = 257;

memory_run encode(const bytes& input) {
  return code_in_memory(lzw, job_direction::encode, input);
}
memory_run decode(const bytes& input) {
  return code_in_memory(lzw, job_direction::decode, input);
}

// A stream written code by code: (code, width) pairs packed most significant bit first, the
// last byte filled up with 0 bits.
bytes stream_of(const std::vector<std::pair<int, int>>& codes) {
  bytes out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const auto& [code, width] : codes) {
    for (int bit = width - 1; bit >= 0; --bit) {
      bits = bits << 1 | ((code >> bit) & 1);
      if (++count == 8) {
        out.push_back(static_cast<std::uint8_t>(bits));
        bits = count = 0;
      }
    }
  }
  if (count > 0) out.push_back(static_cast<std::uint8_t>(bits << (8 - count)));
  return out;
}

int bit_length(int value) {
  int width = 0;
  while (value >> width) ++width;
  return width;
}

// Bytes in which no two neighbours repeat an earlier pair of neighbours, so the encoder never
// finds a string longer than one byte: every byte is a code of its own and every code adds an
// entry.
bytes distinct_pairs(std::size_t size) {
  std::vector<bool> used(256 * 256);
  bytes out{0};
  while (out.size() < size) {
    const int last = out.back();
    int next = 255;
    while (next >= 0 && used[last * 256 + next]) --next;
    if (next < 0) ADD_FAILURE() << "no fresh pair after " << out.size() << " bytes";
    used[last * 256 + next] = true;
    out.push_back(static_cast<std::uint8_t>(next));
  }
  return out;
}

// The stream that a source of single-byte codes must give, built from the width rules: a
// code is as wide as the next free code needs, the 3838th entry since a start or a clear is
// followed by CLEAR in 13 bits, END goes without an entry before it.
bytes literal_stream(const bytes& source) {
  std::vector<std::pair<int, int>> codes{{clear_code, 9}};
  int next_free = 258;
  for (std::size_t i = 0; i < source.size(); ++i) {
    codes.push_back({source[i], bit_length(next_free)});
    if (i + 1 == source.size()) break;
    if (++next_free == 4096) {
      codes.push_back({clear_code, 13});
      next_free = 258;
    }
  }
  codes.push_back({end_code, bit_length(next_free)});
  return stream_of(codes);
}

struct exact_case {
  const char* name;
  const char* source_hex;
  const char* stream_hex;
};

const exact_case exact_cases[] = {
    {"empty source, empty stream", "", ""},
    // CLEAR, 65, END in 9 bits each, then five 0 bits.
    {"one byte", "41", "80 10 60 20"},
    {"two bytes", "41 42", "80 10 48 50 10"},
    // 256, 65, 66, 258, 260, 257: the entry 260 ("ABA") is used as soon as it exists.
    {"repeated pair", "41 42 41 42 41 42 41", "80 10 48 50 28 24 04"},
    // 256, 97, 258, 97, 257.
    {"run of one byte", "61 61 61 61", "80 18 60 46 18 08"},
};

TEST(Lzw, ExactStreams) {
  for (const exact_case& c : exact_cases) {
    const memory_run coded = encode(from_hex(c.source_hex));
    ASSERT_FALSE(coded.failed) << c.name;
    EXPECT_EQ(hex_of(coded.output), hex_of(from_hex(c.stream_hex))) << c.name;
    EXPECT_EQ(coded.reads_past_end, 0) << c.name;
    const memory_run back = decode(from_hex(c.stream_hex));
    ASSERT_FALSE(back.failed) << c.name << ": " << back.report;
    EXPECT_EQ(hex_of(back.output), hex_of(from_hex(c.source_hex))) << c.name;
    EXPECT_EQ(back.reads_past_end, 0) << c.name;
  }
}

TEST(Lzw, EmptySourceStaysEmptyAfterEarlierJobs) {
  EXPECT_TRUE(encode({}).output.empty());
  encode(make_corpus(corpus_kind::text, 20000));
  const memory_run again = encode({});
  EXPECT_FALSE(again.failed);
  EXPECT_TRUE(again.output.empty());
  EXPECT_TRUE(decode({}).output.empty());
}

// Sizes around every width step (254 + 258 = 512 and so on) and around the full dictionary,
// where END stands one bit narrower than the next code would, and past the second CLEAR.
TEST(Lzw, WidthsClearAndEndAgainstBuiltStreams) {
  const bytes source = distinct_pairs(3838 * 2 + 10);
  for (std::size_t size : {1u, 253u, 254u, 255u, 765u, 766u, 767u, 1789u, 1790u, 1791u, 3837u,
                           3838u, 3839u, 3840u, 7675u, 7676u, 7677u, 7678u}) {
    const bytes part(source.begin(), source.begin() + size);
    const memory_run coded = encode(part);
    ASSERT_FALSE(coded.failed) << size;
    ASSERT_EQ(coded.output, literal_stream(part)) << "source of " << size << " bytes";
    const memory_run back = decode(coded.output);
    ASSERT_FALSE(back.failed) << size << ": " << back.report;
    EXPECT_TRUE(back.output == part) << size;
  }
}

// The codes before the second CLEAR of an ordinary text grow from 9 to 12 bits: the stream
// decodes, and one dictionary's worth of text gives back exactly its source.
TEST(Lzw, RoundTripOverCorpus) {
  auto corpus = round_trip_corpus();
  corpus.push_back({"text_400000", make_corpus(corpus_kind::text, 400000, 11)});
  corpus.push_back({"random_30000", make_corpus(corpus_kind::random, 30000, 5)});
  for (const corpus_case& c : corpus) {
    const memory_run coded = encode(c.data);
    ASSERT_FALSE(coded.failed) << c.name;
    const memory_run back = decode(coded.output);
    ASSERT_FALSE(back.failed) << c.name << ": " << back.report;
    EXPECT_TRUE(back.output == c.data) << c.name;
    EXPECT_EQ(back.reads_past_end, 0) << c.name;
  }
}

// Strings entered before more than 64 KiB of output (a long run) and used again after it.
TEST(Lzw, StringsFromFarBack) {
  const bytes start = distinct_pairs(300);
  bytes source = start;
  source.insert(source.end(), 100000, 0x00);
  source.insert(source.end(), start.begin(), start.end());
  source.insert(source.end(), 70000, 0x00);
  const memory_run back = decode(encode(source).output);
  ASSERT_FALSE(back.failed) << back.report;
  EXPECT_TRUE(back.output == source);
}

TEST(Lzw, EncodingIsTheSameInEveryJob) {
  const bytes text = make_corpus(corpus_kind::text, 50000, 3);
  const bytes first = encode(text).output;
  encode(make_corpus(corpus_kind::binary, 30000));
  EXPECT_TRUE(encode(text).output == first);
}

struct bad_stream_case {
  const char* name;
  bytes stream;
  const char* output_before;  // what is written before the fault is found
};

TEST(Lzw, MalformedStreamsAreReported) {
  const bytes literals = distinct_pairs(3838);
  std::vector<std::pair<int, int>> full{{clear_code, 9}};
  for (std::size_t i = 0; i < literals.size(); ++i)
    full.push_back({literals[i], bit_length(258 + int(i))});
  full.push_back({end_code, 13});  // where only CLEAR fits
  bytes end_then_byte = literal_stream(bytes(literals.begin(), literals.begin() + 254));
  end_then_byte.push_back(0x00);  // END at 9 bits is then not the end of the input

  const bad_stream_case cases[] = {
      {"one byte", from_hex("80"), ""},
      {"first code not CLEAR", stream_of({{65, 9}, {end_code, 9}}), ""},
      {"END right after CLEAR", stream_of({{clear_code, 9}, {end_code, 9}}), ""},
      {"string code right after CLEAR", stream_of({{clear_code, 9}, {258, 9}, {end_code, 9}}), ""},
      {"code beyond the next free one",
       stream_of({{clear_code, 9}, {65, 9}, {66, 9}, {260, 9}, {end_code, 9}}), "41 42"},
      {"CLEAR before the dictionary is full",
       stream_of({{clear_code, 9}, {65, 9}, {clear_code, 9}, {66, 9}, {end_code, 9}}), "41"},
      {"input ends at a code boundary before END", stream_of({{clear_code, 9}, {65, 9}}), "41"},
      {"input ends inside a code", from_hex("80 10 48"), "41"},
      {"narrow END followed by a further byte", end_then_byte, nullptr},
      {"13-bit code other than CLEAR", stream_of(full), nullptr},
  };
  for (const bad_stream_case& c : cases) {
    const memory_run run = decode(c.stream);
    ASSERT_TRUE(run.failed) << c.name;
    EXPECT_EQ(run.code, lib_error_code::bad_input) << c.name;
    EXPECT_NE(run.report.find("\nFunction: lzw_decode()\nCode: 3\n"), std::string::npos)
        << c.name << ": " << run.report;
    EXPECT_NE(run.report.find("Malformed LZW stream: "), std::string::npos) << c.name;
    if (c.output_before) {
      EXPECT_EQ(hex_of(run.output), hex_of(from_hex(c.output_before))) << c.name;
    }
  }
  EXPECT_EQ(
      decode(stream_of({{65, 9}, {end_code, 9}})).report,
      lib_error_report("Malformed LZW stream: the first code is not CLEAR", "lzw_decode()", 3));
  EXPECT_EQ(decode(from_hex("80 10 48")).report,
            lib_error_report("Malformed LZW stream: the input ends before the END code",
                             "lzw_decode()", 3));
}

TEST(Lzw, TruncatedStreamKeepsWhatWasDecoded) {
  const bytes text = make_corpus(corpus_kind::text, 30000, 9);
  bytes coded = encode(text).output;
  coded.resize(coded.size() - 3);
  const memory_run run = decode(coded);
  ASSERT_TRUE(run.failed);
  EXPECT_EQ(run.code, 3);
  ASSERT_LT(run.output.size(), text.size());
  EXPECT_GT(run.output.size(), text.size() - 100);
  EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), text.begin()));
}

TEST(Lzw, DecoderStopsAtEnd) {
  const memory_run run = decode(from_hex("80 10 60 20 FF FF 00"));
  ASSERT_FALSE(run.failed) << run.report;
  EXPECT_EQ(hex_of(run.output), "41");
}

TEST(Lzw, StringNotYetInTheTable) {
  // 256, 97, 258 ("aa" while it is being entered), 259 ("aaa" likewise), 257.
  const memory_run run =
      decode(stream_of({{clear_code, 9}, {97, 9}, {258, 9}, {259, 9}, {end_code, 9}}));
  ASSERT_FALSE(run.failed) << run.report;
  EXPECT_EQ(to_text(run.output), "aaaaaa");
}

class LzwAllocation : public ::testing::Test {
 protected:
  void TearDown() override { nothrow_allocations_left = -1; }
};

TEST_F(LzwAllocation, DictionarySetupFails) {
  for (long allowed : {0L, 1L, 257L}) {
    nothrow_allocations_left = allowed;
    const memory_run run = encode(to_bytes("some text"));
    nothrow_allocations_left = -1;
    ASSERT_TRUE(run.failed) << allowed;
    EXPECT_EQ(run.code, lib_error_code::no_memory);
    EXPECT_EQ(run.report,
              lib_error_report("Memory allocation for dictionary failed", "init_dictionary1()", 2));
    EXPECT_TRUE(run.output.empty());
  }
}

TEST_F(LzwAllocation, NewEntryFails) {
  const bytes text = make_corpus(corpus_kind::text, 20000, 4);
  const bytes whole = encode(text).output;
  nothrow_allocations_left = 258 + 100;  // the 101st entry finds no memory
  const memory_run run = encode(text);
  nothrow_allocations_left = -1;
  ASSERT_TRUE(run.failed);
  EXPECT_EQ(run.code, lib_error_code::no_memory);
  EXPECT_EQ(run.report,
            lib_error_report("Memory allocation for adding new node failed", "add_node()", 2));
  ASSERT_FALSE(run.output.empty());
  EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), whole.begin()));
  // The next job starts from scratch.
  EXPECT_TRUE(encode(text).output == whole);
}

TEST(Lzw, AcrossProcesses) {
  temp_dir dir;
  const bytes text = make_corpus(corpus_kind::text, 300000, 2);
  write_file(dir.file("source"), text);
  process_result coded =
      run_cli({"encode", "-m", "lzw", "-q", "-o", dir.file("coded"), dir.file("source")});
  ASSERT_EQ(coded.exit_code, 0) << coded.err;
  EXPECT_TRUE(read_file(dir.file("coded")) == encode(text).output);
  process_result back =
      run_cli({"decode", "-m", "LZW", "-q", "-o", dir.file("back"), dir.file("coded")});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_TRUE(read_file(dir.file("back")) == text);

  write_file(dir.file("cut"), from_hex("80 10 48"));
  process_result cut =
      run_cli({"decode", "-m", "lzw", "-q", "-o", dir.file("cut_out"), dir.file("cut")});
  EXPECT_EQ(cut.exit_code, 3);
  // The library's report comes first; the command line then says what became of the output.
  EXPECT_EQ(
      cut.err.rfind(lib_error_report("Malformed LZW stream: the input ends before the END code",
                                     "lzw_decode()", 3),
                    0),
      0u)
      << cut.err;
}

}  // namespace
