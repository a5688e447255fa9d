// UUEncode and XXEncode: exact lines for small inputs (short groups, the line buffer, the
// closing line), the decoders' line taking (CR LF, stripped characters, the 80-character cut,
// where decoding stops), XX's rejection of foreign characters, round trips in memory and
// through the command line, and interop with sharutils' uuencode and uudecode.
#include "codecs/simple/uu_xx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "codec_io/error.h"
#include "testing/corpus.h"
#include "tests/support/test_support.h"

namespace {

const MethodIndex uu = method_by_name("uu");
const MethodIndex xx = method_by_name("xx");
constexpr auto encode = job_direction::encode;
constexpr auto decode = job_direction::decode;

bytes counting_bytes(std::size_t count) {
  bytes data(count);
  for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(i);
  return data;
}

struct text_case {
  const char* name;
  MethodIndex method;
  job_direction direction;
  std::string input;
  std::string output;
};

const text_case text_cases[] = {
    {"empty input gives the closing line", uu, encode, "", "`\n"},
    {"empty input gives the closing line", xx, encode, "", "+\n"},
    {"Cat", uu, encode, "Cat", "#0V%T\n`\n"},
    {"Cat", xx, encode, "Cat", "1Eq3o\n+\n"},
    // The filler of a short group on the first line comes from the zeroed buffer.
    {"one byte, filler zero", uu, encode, "C", "!0P``\n`\n"},
    {"one byte, filler zero", xx, encode, "C", "-Ek++\n+\n"},
    {"two bytes, filler zero", uu, encode, "Ca", "\"0V$`\n`\n"},

    {"Cat", uu, decode, "#0V%T\n`\n", "Cat"},
    {"Cat", xx, decode, "1Eq3o\n+\n", "Cat"},
    {"CR LF line ends", uu, decode, "#0V%T\r\n`\r\n", "Cat"},
    {"CR LF line ends", xx, decode, "1Eq3o\r\n+\r\n", "Cat"},
    {"spaces decode as zero", uu, decode, "!0P  \n", "C"},
    {"missing closing line: the end of input ends it", uu, decode, "#0V%T\n", "Cat"},
    {"missing closing line: the end of input ends it", xx, decode, "1Eq3o", "Cat"},
    {"a stripped character counts as 0", uu, decode, "#0V%\n", std::string("Ca@")},
    {"a stripped character counts as 0", xx, decode, "1Eq3\n", std::string("Ca@")},
    {"a CR before LF is not data", uu, decode, "#0V%\r\n", std::string("Ca@")},
    {"characters beyond the groups are ignored", uu, decode, "#0V%TXYZ\n", "Cat"},
    {"characters beyond the groups are ignored", xx, decode, "1Eq3oabc\n", "Cat"},
    {"length without data gives zero bytes", uu, decode, "M\n", std::string(45, '\0')},
    {"length without data gives zero bytes", xx, decode, "h\n", std::string(45, '\0')},
    // The largest length one character can announce, with nothing to back it.
    {"length 63", uu, decode, "_", std::string(63, '\0')},
    {"a line that starts with a space closes", uu, decode, "#0V%T\n \n#0V%T\n", "Cat"},
    {"a bare LF line closes", uu, decode, "#0V%T\n\n#0V%T\n", "Cat"},
    {"a bare LF line closes", xx, decode, "1Eq3o\n\n1Eq3o\n", "Cat"},
    // A bare line of CR LF text closes too, rather than reading CR as a length of 45.
    {"a bare CR LF line closes", uu, decode, "#0V%T\r\n\r\n#0V%T\r\n", "Cat"},
    {"a bare CR LF line closes", xx, decode, "1Eq3o\r\n\r\n1Eq3o\r\n", "Cat"},
    // A CR alone at the very end is a bare line as well, not a length of 45.
    {"a final CR closes", uu, decode, "#0V%T\r\n\r", "Cat"},
    {"a final CR closes", xx, decode, "1Eq3o\r\n\r", "Cat"},
    {"a CR that ends the input ends the line", uu, decode, "#0V%T\r", "Cat"},
    {"empty input decodes to nothing", uu, decode, "", ""},
    {"empty input decodes to nothing", xx, decode, "", ""},
    // 80 characters are one line; the rest, "!0P``", is read as the next one.
    {"the 80-character cut", uu, decode, "_" + std::string(79, '`') + "!0P``\n",
     std::string(63, '\0') + "C"},
    {"the 80-character cut", xx, decode, "z" + std::string(79, '+') + "-Ek++\n",
     std::string(63, '\0') + "C"},
};

TEST(UuXx, ExactText) {
  for (const text_case& c : text_cases) {
    const memory_run run = code_in_memory(c.method, c.direction, to_bytes(c.input));
    const std::string label = std::string(c.method == uu ? "UU " : "XX ") +
                              (c.direction == encode ? "encode: " : "decode: ") + c.name;
    EXPECT_FALSE(run.failed) << label << ": " << run.report;
    EXPECT_EQ(hex_of(run.output), hex_of(to_bytes(c.output))) << label;
    EXPECT_EQ(run.reads_past_end, 0) << label;
  }
}

TEST(UuXx, ShortLastLineReusesThePreviousLinesBytes) {
  // 46 bytes 00..2D: the second line's one byte 2D takes its group's other two bytes from
  // buffer positions 1 and 2, which still hold 01 and 02.
  const memory_run run = code_in_memory(uu, encode, counting_bytes(46));
  const std::string text = to_text(run.output);
  ASSERT_EQ(text.size(), 62u + 6u + 2u);
  EXPECT_EQ(text.substr(0, 1), "M");
  EXPECT_EQ(text.substr(62), "!+0$\"\n`\n");

  // A later job starts from a zeroed buffer again.
  EXPECT_EQ(to_text(code_in_memory(uu, encode, to_bytes("C")).output), "!0P``\n`\n");
}

TEST(UuXx, LineLayout) {
  for (const MethodIndex method : {uu, xx}) {
    const char full = method == uu ? 'M' : 'h';
    for (const std::size_t size : {1u, 44u, 45u, 46u, 89u, 90u, 91u, 1000u}) {
      const bytes data = make_corpus(corpus_kind::random, size, 5);
      const std::string text = to_text(code_in_memory(method, encode, data).output);
      const std::size_t full_lines = size / 45, rest = size % 45;
      std::size_t expected = full_lines * 62 + 2;
      if (rest) expected += 1 + 4 * ((rest + 2) / 3) + 1;
      ASSERT_EQ(text.size(), expected) << method << " " << size;
      for (std::size_t line = 0; line < full_lines; ++line) {
        EXPECT_EQ(text[line * 62], full);
        EXPECT_EQ(text[line * 62 + 61], '\n');
      }
      EXPECT_EQ(text.substr(text.size() - 2), method == uu ? "`\n" : "+\n");
      // The last input byte is always encoded: the last data line announces the rest.
      const std::size_t last = rest ? rest : 45;
      const std::size_t last_start = (full_lines - (rest ? 0 : 1)) * 62;
      const char* xx_chars = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
      EXPECT_EQ(text[last_start], method == uu ? char(last + 32) : xx_chars[last]);
      if (method == uu) {
        EXPECT_EQ(text.find(' '), std::string::npos);
      }
    }
  }
}

TEST(UuXx, DecodingStopsReadingAtTheClosingLine) {
  for (const std::string& input : {std::string("#0V%T\n`\nrest"), std::string("#0V%T\n\nrest")}) {
    const memory_run run = code_in_memory(uu, decode, to_bytes(input));
    EXPECT_EQ(to_text(run.output), "Cat");
    EXPECT_EQ(run.reads, static_cast<std::int64_t>(input.size() - 4));
  }
}

TEST(UuXx, XxRejectsCharactersOutsideItsAlphabet) {
  struct bad_case {
    const char* input;
    const char* decoded_before;
  };
  const bad_case cases[] = {
      {"1Eq3o\n1E*3o\n", "Cat"},  // in a group
      {"1Eq3o\n*\n", "Cat"},      // as the length character
      {" \n", ""},                // a space is not a zero here
      {"#0V%T\n", ""},            // UU text
      {"1Eq3\ro\n", ""},          // a CR that does not end the line
  };
  for (const bad_case& c : cases) {
    const memory_run run = code_in_memory(xx, decode, to_bytes(c.input));
    EXPECT_TRUE(run.failed) << c.input;
    EXPECT_EQ(run.code, lib_error_code::bad_input) << c.input;
    EXPECT_EQ(run.report, lib_error_report("Character outside the XXEncode alphabet", "xx_decode()",
                                           lib_error_code::bad_input));
    EXPECT_EQ(to_text(run.output), c.decoded_before) << c.input;
  }
}

TEST(UuXx, UuDecodesEveryByte) {
  // Whatever the bytes, UU decoding ends without an error and writes at most 63 bytes a line.
  const bytes noise = make_corpus(corpus_kind::random, 20000, 9);
  const memory_run run = code_in_memory(uu, decode, noise);
  EXPECT_FALSE(run.failed);
  EXPECT_LE(run.output.size(), noise.size() * 63);
}

// A full line (the length character for 45 bytes, 60 data characters, LF or CR LF) decodes at
// once where the source is lent as a window. Every byte value at every place of such a line
// (the line end's places included) must decode as it does byte by byte: the same bytes, the
// same refusal, and a CR as the last data character before LF taken off as a line end.
// On every path: with byte shuffles where the processor has them, with SSE2 alone, and with
// none (lines through the byte path's decoding, as on other processors).
TEST(UuXx, FullLinesDecodeAsTheBytePathDecodesThem) {
  const quiet_coding quiet;
  for (const feature_set& set : feature_sets) {
    const processor_features_limited features(set.mask);
    for (const MethodIndex method : {uu, xx}) {
      const bytes coded =
          code_in_memory(method, encode, make_corpus(corpus_kind::random, 90, 5)).output;
      // A short line first: the first bytes of a job come through the slots, before any window.
      const bytes lead = code_in_memory(method, encode, to_bytes("Cat")).output;
      const bytes line(coded.begin(), coded.begin() + 62);  // a full line, LF included
      for (const bool cr_lf : {false, true}) {
        bytes base(lead.begin(), lead.begin() + 6);  // its closing line left off
        base.insert(base.end(), line.begin(), line.end());
        if (cr_lf) base.insert(base.end() - 1, '\r');
        base.insert(base.end(), coded.begin() + 62, coded.end());  // the second line and the close
        const std::size_t places = cr_lf ? 64 : 63;
        for (std::size_t at = 6; at < 6 + places; ++at) {
          for (int value = 0; value < 256; ++value) {
            bytes input = base;
            input[at] = static_cast<std::uint8_t>(value);
            const memory_run plain = code_in_memory(method, decode, input);
            const memory_run lent = code_in_memory_windowed(method, decode, input, 4096);
            ASSERT_EQ(lent.failed, plain.failed)
                << method << " " << cr_lf << " " << at << " " << value;
            ASSERT_EQ(lent.report, plain.report)
                << method << " " << cr_lf << " " << at << " " << value;
            ASSERT_TRUE(lent.output == plain.output)
                << method << " " << cr_lf << " " << at << " " << value << " " << set.name;
          }
        }
      }
    }
  }
}

TEST(UuXx, RoundTripOverCorpus) {
  std::vector<corpus_case> corpus = round_trip_corpus();
  for (const std::size_t size : {2u, 3u, 44u, 45u, 46u, 90u, 91u})
    corpus.push_back(
        {"random_" + std::to_string(size), make_corpus(corpus_kind::random, size, 11)});
  for (const MethodIndex method : {uu, xx}) {
    for (const corpus_case& c : corpus) {
      const memory_run coded = code_in_memory(method, encode, c.data);
      ASSERT_FALSE(coded.failed) << c.name;
      const memory_run back = code_in_memory(method, decode, coded.output);
      ASSERT_FALSE(back.failed) << c.name << ": " << back.report;
      EXPECT_TRUE(back.output == c.data) << "method " << method << ", " << c.name;
    }
  }
}

TEST(UuXx, RoundTripThroughTheCommandLine) {
  temp_dir dir;
  bytes every_value = counting_bytes(256);
  const std::pair<const char*, bytes> cases[] = {
      {"empty", {}},
      {"every_value", every_value},
      {"random_91", make_corpus(corpus_kind::random, 91, 3)},
      {"text", make_corpus(corpus_kind::text, 100000, 4)},
  };
  for (const char* method : {"uu", "XXEncode"}) {
    for (const auto& [name, data] : cases) {
      const std::string source = dir.file(name), coded = dir.file(std::string(name) + ".txt"),
                        back = dir.file(std::string(name) + ".back");
      write_file(source, data);
      process_result run = run_cli({"encode", "-m", method, "-f", "-q", "-o", coded, source});
      ASSERT_EQ(run.exit_code, 0) << run.err;
      run = run_cli({"decode", "-m", method, "-f", "-q", "-o", back, coded});
      ASSERT_EQ(run.exit_code, 0) << run.err;
      EXPECT_TRUE(read_file(back) == data) << method << " " << name;
    }
  }
}

TEST(UuXx, BadXxTextFailsTheCommandWithCode3) {
  temp_dir dir;
  write_file(dir.file("bad.txt"), to_bytes("1Eq3o\n1E*3o\n+\n"));
  const process_result run =
      run_cli({"decode", "-m", "xx", "-f", "-q", "-o", dir.file("out"), dir.file("bad.txt")});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_NE(
      run.err.find("Character outside the XXEncode alphabet\nFunction: xx_decode()\nCode: 3\n"),
      std::string::npos)
      << run.err;
}

// sharutils is optional on a build machine: the interop tests skip without it.
std::string find_tool(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

int run_shell(const std::string& command) {
  return std::system(command.c_str());
}

std::vector<corpus_case> interop_corpus() {
  std::vector<corpus_case> corpus;
  corpus.push_back({"one_byte", {0x41}});
  corpus.push_back({"every_value", counting_bytes(256)});
  for (const std::size_t size : {2u, 44u, 45u, 46u, 90u, 91u})
    corpus.push_back(
        {"random_" + std::to_string(size), make_corpus(corpus_kind::random, size, 13)});
  corpus.push_back({"random_70000", make_corpus(corpus_kind::random, 70000, 2)});
  corpus.push_back({"text_100000", make_corpus(corpus_kind::text, 100000, 6)});
  return corpus;
}

TEST(UuXx, UudecodeReadsOurLinesBetweenBeginAndEnd) {
  const std::string uudecode = find_tool("uudecode");
  if (uudecode.empty()) GTEST_SKIP() << "uudecode is not installed";
  temp_dir dir;
  for (const corpus_case& c : interop_corpus()) {
    bytes wrapped = to_bytes("begin 644 " + c.name + "\n");
    const bytes body = code_in_memory(uu, encode, c.data).output;
    wrapped.insert(wrapped.end(), body.begin(), body.end());
    const bytes end_line = to_bytes("end\n");
    wrapped.insert(wrapped.end(), end_line.begin(), end_line.end());
    const std::string in = dir.file(c.name + ".uu"), out = dir.file(c.name + ".out");
    write_file(in, wrapped);
    ASSERT_EQ(run_shell("'" + uudecode + "' -o '" + out + "' '" + in + "'"), 0) << c.name;
    EXPECT_TRUE(read_file(out) == c.data) << c.name;
  }
}

TEST(UuXx, WeDecodeTheBodyThatUuencodeWrites) {
  const std::string uuencode = find_tool("uuencode");
  if (uuencode.empty()) GTEST_SKIP() << "uuencode is not installed";
  temp_dir dir;
  for (const corpus_case& c : interop_corpus()) {
    const std::string in = dir.file(c.name), out = dir.file(c.name + ".uu");
    write_file(in, c.data);
    ASSERT_EQ(run_shell("'" + uuencode + "' '" + in + "' name > '" + out + "'"), 0) << c.name;
    const std::string text = to_text(read_file(out));
    ASSERT_EQ(text.rfind("begin ", 0), 0u) << c.name;
    // The body starts after the begin line and runs up to the end line; our decoder stops at
    // the closing line before it.
    const std::string body = text.substr(text.find('\n') + 1);
    EXPECT_TRUE(code_in_memory(uu, decode, to_bytes(body)).output == c.data) << c.name;
    std::string crlf;
    for (const char ch : body) {
      if (ch == '\n') crlf += '\r';
      crlf += ch;
    }
    EXPECT_TRUE(code_in_memory(uu, decode, to_bytes(crlf)).output == c.data) << c.name << " CR LF";
  }
}

}  // namespace
