// The Huffman coder: the exact bytes of the worked example, the list and map forms of the
// header, codes of 33 bits and more, the trace lines and their counters, the two allocation
// failures, round trips in memory and across processes, and malformed streams.
#include "codecs/statistical/huffman.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codec_io/error.h"
#include "testing/corpus.h"
#include "tests/support/test_support.h"

namespace {

const MethodIndex huffman = method_by_name("huffman");

// Trace lines are dropped unless a test asks for them.
class Huffman : public testing::Test {
 protected:
  void SetUp() override { set_huffman_trace_output(nullptr); }
  void TearDown() override {
    set_huffman_trace_output(nullptr);
    set_huffman_allocation_failure(-1);
  }
};

memory_run encode(const bytes& source) {
  return code_in_memory(huffman, job_direction::encode, source);
}
memory_run decode(const bytes& coded) {
  return code_in_memory(huffman, job_direction::decode, coded);
}

// "0 00000 1" and the like: bits most significant first, zero-padded to a whole byte.
bytes from_bits(const std::string& text) {
  bytes out;
  int count = 0;
  for (const char c : text) {
    if (c != '0' && c != '1') continue;
    if (count % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> (count % 8));
    ++count;
  }
  return out;
}

// The trace lines an encoding prints, through a temporary file.
std::string traced_encoding(const bytes& source, memory_run* run = nullptr) {
  std::FILE* file = std::tmpfile();
  set_huffman_trace_output(file);
  const memory_run result = encode(source);
  set_huffman_trace_output(nullptr);
  if (run) *run = result;
  std::string text;
  std::rewind(file);
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

struct trace_line {
  std::string name;  // the text before "(): ", or the whole exit line
  long count = -1;   // -1 for an exit line
};

std::vector<trace_line> parse_trace(const std::string& text) {
  std::vector<trace_line> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t mark = line.rfind("(): ");
    if (mark == std::string::npos) {
      lines.push_back({line, -1});
    } else {
      const std::string digits = line.substr(mark + 4);
      lines.push_back({line.substr(0, mark), std::stol(digits)});
      EXPECT_EQ(std::to_string(lines.back().count), digits) << line;
    }
  }
  return lines;
}

// Every counter counts up by one from line to line of its name; returns the calls per name.
std::map<std::string, long> expect_consecutive(const std::vector<trace_line>& lines) {
  std::map<std::string, long> first, calls;
  for (const trace_line& line : lines) {
    if (line.count < 0) continue;
    if (!first.count(line.name)) first[line.name] = line.count;
    EXPECT_EQ(line.count, first[line.name] + calls[line.name]) << line.name;
    ++calls[line.name];
  }
  return calls;
}

// Each value v of 33 occurs so that the tree is a chain whatever the order of equal weights:
// every new weight exceeds the sum below it. The deepest code is 33 bits long.
bytes chain_source() {
  std::vector<std::size_t> weights = {1, 1, 1};  // end-of-data, then values 0 and 1
  while (weights.size() < 34) {
    std::size_t below = 0;
    for (std::size_t i = 0; i + 1 < weights.size(); ++i) below += weights[i];
    weights.push_back(std::max(below, weights.back()) + 1);
  }
  bytes source;
  for (std::size_t v = 1; v < weights.size(); ++v)
    source.insert(source.end(), weights[v], static_cast<std::uint8_t>(v - 1));
  return source;
}

// The code lengths a header announces, by symbol, and whether each used the wide form.
struct announced_code {
  int symbol;
  int length;
  bool wide;
};

std::vector<announced_code> header_codes(const bytes& coded) {
  std::size_t bit = 0;
  auto take = [&](int n) {
    unsigned value = 0;
    for (int i = 0; i < n; ++i, ++bit)
      value = value << 1 | ((coded.at(bit / 8) >> (7 - bit % 8)) & 1);
    return value;
  };
  std::vector<int> symbols;
  if (take(1) == 0) {
    const unsigned count = take(5) + 1;
    for (unsigned i = 0; i < count; ++i) symbols.push_back(static_cast<int>(take(8)));
  } else {
    for (int v = 0; v < 256; ++v)
      if (take(1)) symbols.push_back(v);
  }
  symbols.push_back(256);
  std::vector<announced_code> codes;
  for (const int symbol : symbols) {
    const bool wide = take(1) != 0;
    const int length = static_cast<int>(take(wide ? 8 : 5)) + 1;
    bit += static_cast<std::size_t>(length);
    codes.push_back({symbol, length, wide});
  }
  return codes;
}

std::string report(const char* message) {
  return lib_error_report(message, "huffman_decode()", 3);
}

TEST_F(Huffman, WorkedExample) {
  const memory_run coded = encode(to_bytes("aaa"));
  EXPECT_EQ(hex_of(coded.output), "01 84 00 11");  // 32 bits: no padding byte
  EXPECT_EQ(coded.resets, 1);
  EXPECT_EQ(to_text(decode(coded.output).output), "aaa");
  // A second job on the same source gives the same bytes.
  EXPECT_EQ(hex_of(encode(to_bytes("aaa")).output), "01 84 00 11");
  EXPECT_TRUE(encode({}).output.empty());
  EXPECT_TRUE(decode({}).output.empty());
}

TEST_F(Huffman, ListAndMapForms) {
  bytes values;
  for (int v = 0; v < 32; ++v) values.push_back(static_cast<std::uint8_t>(v * 7 + 3));
  const bytes thirty_one(values.begin(), values.end() - 1);
  // 31 values: the list form, count field 30, the values ascending.
  const bytes list = encode(thirty_one).output;
  EXPECT_EQ(list[0] >> 2, 0b011110);
  const std::vector<announced_code> listed = header_codes(list);
  ASSERT_EQ(listed.size(), 32u);
  for (std::size_t i = 0; i < 31; ++i) EXPECT_EQ(listed[i].symbol, thirty_one[i]);
  // 32 values: the map form.
  EXPECT_EQ(encode(values).output[0] >> 7, 1);

  // Every byte value: a map of 256 ones after the kind bit, and 257 codes.
  bytes all;
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<std::uint8_t>(v));
  const bytes mapped = encode(all).output;
  for (int i = 0; i < 32; ++i) EXPECT_EQ(mapped[i], 0xFF) << i;
  EXPECT_EQ(mapped[32] >> 7, 1);
  EXPECT_EQ(header_codes(mapped).size(), 257u);
  for (const bytes& source : {thirty_one, values, all}) {
    const memory_run back = decode(encode(source).output);
    ASSERT_FALSE(back.failed) << back.report;
    EXPECT_TRUE(back.output == source);
  }
}

TEST_F(Huffman, CodesOf33BitsTakeTheWideForm) {
  const bytes source = chain_source();
  const memory_run coded = encode(source);
  ASSERT_FALSE(coded.failed);
  int longest = 0;
  for (const announced_code& code : header_codes(coded.output)) {
    EXPECT_EQ(code.wide, code.length > 32) << code.symbol;
    longest = std::max(longest, code.length);
  }
  EXPECT_EQ(longest, 33);
  const memory_run back = decode(coded.output);
  ASSERT_FALSE(back.failed) << back.report;
  EXPECT_TRUE(back.output == source);
}

TEST_F(Huffman, TraceLinesForAnEmptySource) {
  temp_dir dir;
  write_file(dir.file("empty"), {});
  const process_result run = run_cli({"encode", "-m", "huffman", "-q", "--trace", "-", "-o",
                                      dir.file("empty.huf"), dir.file("empty")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(read_file(dir.file("empty.huf")).empty());
  EXPECT_EQ(run.out, "huffman_encode(): 0\nEnd huffman_encode()\n");
}

TEST_F(Huffman, TraceLinesForTheWorkedExample) {
  temp_dir dir;
  write_file(dir.file("aaa"), to_bytes("aaa"));
  const process_result run = run_cli({"encode", "-m", "huffman", "-q", "--trace", "-", "-o",
                                      dir.file("aaa.huf"), dir.file("aaa")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(hex_of(read_file(dir.file("aaa.huf"))), "01 84 00 11");

  // The comparisons of the sorts come inside the tree building; their number is the sort's.
  std::string rest;
  std::istringstream in(run.out);
  std::string line;
  long comparisons = 0;
  bool in_tree = false;
  while (std::getline(in, line)) {
    if (line.rfind("weight_tree_comp(): ", 0) == 0) {
      EXPECT_TRUE(in_tree);
      EXPECT_EQ(line, "weight_tree_comp(): " + std::to_string(comparisons++));
      continue;
    }
    in_tree =
        line == "build_tree_encoding()(): 0" || (in_tree && line != "End build_tree_encoding()");
    rest += line + "\n";
  }
  EXPECT_GT(comparisons, 256);
  std::string expected =
      "huffman_encode(): 0\n"
      "build_tree_encoding()(): 0\n"
      "End build_tree_encoding()\n"
      "create_codes_table(): 0\n"
      "encode_codes_table(): 0\n"
      "encode_codes_table(): 1\nEnd encode_codes_table()\n"
      "encode_codes_table(): 2\nEnd encode_codes_table()\n"
      "End encode_codes_table()\n"
      "End create_codes_table()\n"
      "suppress_tree(): 0\n"
      "suppress_tree(): 1\n"
      "suppress_tree(): 2\nEnd suppress_tree()\n"
      "suppress_tree(): 3\nEnd suppress_tree()\n"
      "End suppress_tree()\n"
      "suppress_tree(): 4\n"
      "suppress_tree(): 5\nEnd suppress_tree()\n"
      "suppress_tree(): 6\nEnd suppress_tree()\n"
      "End suppress_tree()\n"
      "End suppress_tree()\n"
      "write_header(): 0\n";
  for (int i = 0; i < 9; ++i)
    expected += "write_bin_val(): " + std::to_string(i) + "\nEnd write_bin_val()\n";
  expected += "End write_header()\n";
  for (int i = 9; i < 13; ++i)
    expected += "write_bin_val(): " + std::to_string(i) + "\nEnd write_bin_val()\n";
  expected += "fill_encoding(): 0\nEnd fill_encoding()\nEnd huffman_encode()\n";
  EXPECT_EQ(rest, expected);
}

// The counters run on from job to job; every line of a longer job counts on by one.
TEST_F(Huffman, TraceCountersRunOn) {
  const bytes source = make_corpus(corpus_kind::text, 3000, 4);
  const std::vector<trace_line> first = parse_trace(traced_encoding(source));
  const std::vector<trace_line> second = parse_trace(traced_encoding(source));
  ASSERT_EQ(first.size(), second.size());
  const std::map<std::string, long> calls = expect_consecutive(first);
  expect_consecutive(second);
  EXPECT_GT(calls.at("write_bin_val"), 3000);
  for (std::size_t i = 0; i < first.size(); ++i) {
    ASSERT_EQ(first[i].name, second[i].name) << i;
    if (first[i].count >= 0) {
      EXPECT_EQ(second[i].count, first[i].count + calls.at(first[i].name)) << i;
    }
  }
}

TEST_F(Huffman, AllocationFailures) {
  // A leaf: the leaves so far are released without trace lines.
  for (const int allocation : {0, 200}) {
    set_huffman_allocation_failure(allocation);
    memory_run run;
    const std::string trace = traced_encoding(to_bytes("aaa"), &run);
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(run.report,
              lib_error_report("Failed to allocate memory foroccurrences table to build tree",
                               "build_tree_encoding()", 2));
    EXPECT_EQ(trace.find("suppress_tree"), std::string::npos);
  }
  // The merged node: both roots are released with their trace lines, three calls each.
  set_huffman_allocation_failure(257);
  memory_run run;
  const std::vector<trace_line> lines = parse_trace(traced_encoding(to_bytes("aaa"), &run));
  EXPECT_EQ(run.report, lib_error_report("Failed to allocate memory to buildfictive tree",
                                         "build_tree_encoding()", 2));
  int releases = 0;
  for (const trace_line& line : lines) releases += line.name == "suppress_tree";
  EXPECT_EQ(releases, 6);
  EXPECT_EQ(lines.back().name, "End suppress_tree()");
  set_huffman_allocation_failure(-1);
  EXPECT_EQ(hex_of(encode(to_bytes("aaa")).output), "01 84 00 11");
}

std::vector<corpus_case> huffman_corpus() {
  std::vector<corpus_case> cases = round_trip_corpus();
  cases.push_back({"two_values", to_bytes("abababababbbbbbbbbbbbbba")});
  bytes ff_run = make_corpus(corpus_kind::binary, 3000, 5);
  ff_run.insert(ff_run.end(), 4000, 0xFF);
  cases.push_back({"binary_then_ff_run", ff_run});
  return cases;
}

TEST_F(Huffman, RoundTripInMemory) {
  for (const corpus_case& c : huffman_corpus()) {
    const memory_run coded = encode(c.data);
    ASSERT_FALSE(coded.failed) << c.name;
    const memory_run back = decode(coded.output);
    ASSERT_FALSE(back.failed) << c.name << ": " << back.report;
    EXPECT_TRUE(back.output == c.data) << c.name;
    EXPECT_EQ(back.reads_past_end, 0) << c.name;
  }
}

// zorvak-cli in its own process, its trace lines dropped; the exit status.
int run_cli_quietly(const std::string& direction, const std::string& from, const std::string& to) {
  const std::string command = std::string("'") + ZORVAK_CLI_PATH + "' " + direction +
                              " -m huffman -q -f -o '" + to + "' '" + from + "' > /dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Huffman, RoundTripAcrossProcesses) {
  temp_dir dir;
  std::vector<corpus_case> cases = huffman_corpus();
  cases.push_back({"chain_33_bits", chain_source()});
  for (const corpus_case& c : cases) {
    const std::string source = dir.file(c.name), coded = dir.file(c.name + ".huf"),
                      back = dir.file(c.name + ".out");
    write_file(source, c.data);
    ASSERT_EQ(run_cli_quietly("encode", source, coded), 0) << c.name;
    ASSERT_EQ(run_cli_quietly("decode", coded, back), 0) << c.name;
    EXPECT_TRUE(read_file(back) == c.data) << c.name;
  }
}

TEST_F(Huffman, HandMadeStreams) {
  // 'a' has the 200-bit code of zeros, end-of-data the code 1: the wide form and a deep trie.
  const std::string zeros(200, '0');
  const std::string wide_codes = "0 00000 01100001  1 11000111" + zeros + "  0 00000 1";
  EXPECT_EQ(to_text(decode(from_bits(wide_codes + zeros + zeros + "1")).output), "aa");
  // An incomplete code is fine as long as the data keeps to its paths.
  const std::string incomplete = "0 00000 01100001  0 00001 00  0 00000 1";
  EXPECT_EQ(to_text(decode(from_bits(incomplete + "00 00 00 1")).output), "aaa");
  // Bytes after the end-of-data code are not read as data.
  EXPECT_EQ(to_text(decode(from_bits(incomplete + "00 1 0000 11111111")).output), "a");
}

TEST_F(Huffman, MalformedStreams) {
  struct bad_case {
    const char* name;
    std::string bits;
    const char* message;
  };
  const char* const cut = "Bad input file: the data ends before the end-of-data code";
  const char* const prefix = "Bad input file: one code of the header is a prefix of another";
  const std::string list_a = "0 00000 01100001";
  const bad_case cases[] = {
      {"two equal codes", list_a + "0 00000 0  0 00000 0", prefix},
      {"a code below another", list_a + "0 00001 01  0 00000 0", prefix},
      {"a code above another", list_a + "0 00000 1  0 00001 10", prefix},
      {"a path to no symbol", list_a + "0 00001 00  0 00000 1  01",
       "Bad input file: the data "
       "follows a path that leads "
       "to no symbol"},
      {"a deep path to no symbol",
       list_a + "1 11000111" + std::string(200, '0') + " 0 00000 1 " + std::string(100, '0') + "1",
       "Bad input file: the data follows a path that leads to no symbol"},
      {"values out of order", "0 00001 01100010 01100001 0 00001 00 0 00001 01 0 00000 1 1",
       "Bad input file: the header's byte values are not in ascending order"},
      {"no end-of-data code", list_a + "0 00000 0  0 00000 1  0000 0000", cut},
      {"header cut short", list_a + "0 0000", cut},
  };
  for (const bad_case& c : cases) {
    const memory_run run = decode(from_bits(c.bits));
    EXPECT_TRUE(run.failed) << c.name;
    EXPECT_EQ(run.report, report(c.message)) << c.name;
  }
  // Every cut of a real stream ends before its end-of-data code.
  const bytes coded = encode(make_corpus(corpus_kind::text, 400, 6)).output;
  for (std::size_t size = 1; size < coded.size(); ++size) {
    const memory_run run = decode(bytes(coded.begin(), coded.begin() + static_cast<long>(size)));
    ASSERT_TRUE(run.failed) << size;
    EXPECT_EQ(run.report, report(cut)) << size;
  }
}

}  // namespace
