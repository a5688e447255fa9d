// zorvak-cli as a process: exit codes, messages, and which files it touches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_support.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Cli, EncodesAndDecodesByListTextOrShortName) {
  temp_dir dir;
  const bytes source = to_bytes("a line of text\nand another\n");
  write_file(dir.file("in"), source);
  for (const std::string method : {"invert", "INVERT", "Invert"}) {
    const process_result coded = run_cli({"encode", "-q", "-f", "-m", method, dir.file("in"), dir.file("coded")});
    ASSERT_EQ(coded.exit_code, 0) << method << coded.err;
    const process_result back = run_cli({"decode", "-q", "-f", "-m", method, dir.file("coded"), dir.file("back")});
    ASSERT_EQ(back.exit_code, 0) << back.err;
    EXPECT_TRUE(read_file(dir.file("back")) == source) << method;
  }
  // A multi-word list text, in any case.
  EXPECT_EQ(run_cli({"encode", "-q", "-m", "rle method 1", dir.file("in"), dir.file("r")}).exit_code, 0);
}

TEST(Cli, PasswordComesFromFileThenEnvironment) {
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("abcd"));
  write_file(dir.file("key"), to_bytes("key\r\n"));  // CR LF is read as LF
  ASSERT_EQ(run_cli({"encode", "-q", "-m", "addsub", "-p", dir.file("key"), dir.file("in"), dir.file("a")}).exit_code, 0);
  EXPECT_EQ(hex_of(read_file(dir.file("a"))), "CC C7 DC 6E");
  ASSERT_EQ(run_cli({"encode", "-q", "-m", "xor", dir.file("in"), dir.file("b")}, {{"ZORVAK_PASSWORD", "key\n"}}).exit_code, 0);
  EXPECT_EQ(hex_of(read_file(dir.file("b"))), "CC C7 DC 6E");
  // No password anywhere and no terminal to ask on: an error, no file.
  const process_result none = run_cli({"encode", "-q", "-m", "addsub", dir.file("in"), dir.file("c")});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_TRUE(contains(none.err, "ZORVAK_PASSWORD")) << none.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("c")));
}

TEST(Cli, ExistingDestinationIsKeptWithoutForce) {
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("new"));
  write_file(dir.file("out"), to_bytes("old"));
  const process_result kept = run_cli({"encode", "-q", "-m", "invert", dir.file("in"), dir.file("out")});
  EXPECT_EQ(kept.exit_code, 1);
  EXPECT_TRUE(contains(kept.err, dir.file("out")) && contains(kept.err, "-f")) << kept.err;
  EXPECT_EQ(to_text(read_file(dir.file("out"))), "old");
  EXPECT_EQ(run_cli({"encode", "-q", "-f", "-m", "invert", dir.file("in"), dir.file("out")}).exit_code, 0);
  EXPECT_EQ(hex_of(read_file(dir.file("out"))), "91 9A 88");
}

TEST(Cli, FileErrorsNameTheFileAndTouchNothing) {
  temp_dir dir;
  write_file(dir.file("in"), to_bytes("x"));
  struct error_case {
    const char* name;
    std::vector<std::string> args;
    std::string expected;  // part of the message
    std::string untouched; // a path that must not exist afterwards
  };
  const error_case cases[] = {
      {"missing source", {"encode", "-q", "-m", "invert", dir.file("absent"), dir.file("o1")},
       dir.file("absent") + "\": No such file or directory", dir.file("o1")},
      {"directory source", {"encode", "-q", "-m", "invert", dir.path().string(), dir.file("o2")},
       "regular file", dir.file("o2")},
      {"heading", {"encode", "-q", "-m", "-- Compression --", dir.file("in"), dir.file("o3")},
       "heading", dir.file("o3")},
      {"no decoder", {"decode", "-q", "-m", "nibble", dir.file("in"), dir.file("o4")},
       "Nibble", dir.file("o4")},
      {"unreadable password file", {"encode", "-q", "-m", "addsub", "-p", dir.file("nokey"), dir.file("in"), dir.file("o5")},
       dir.file("nokey"), dir.file("o5")},
  };
  for (const error_case& c : cases) {
    const process_result result = run_cli(c.args);
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_TRUE(contains(result.err, c.expected)) << c.name << ": " << result.err;
    EXPECT_FALSE(std::filesystem::exists(c.untouched)) << c.name;
  }
  // The same file as source and destination keeps its bytes.
  EXPECT_EQ(run_cli({"encode", "-q", "-f", "-m", "invert", dir.file("in"), dir.file("in")}).exit_code, 1);
  EXPECT_EQ(to_text(read_file(dir.file("in"))), "x");
}

TEST(Cli, UsageErrors) {
  struct usage_case {
    std::vector<std::string> args;
    std::string expected;
  };
  const usage_case cases[] = {
      {{}, "Usage:"},
      {{"encode", "-m", "nosuch", "a", "b"}, "LZSS"},  // the message lists the methods
      {{"encode", "a", "b"}, "-m"},
      {{"encode", "-m", "lzss", "a"}, "DEST"},
      {{"frobnicate"}, "frobnicate"},
      {{"encode", "-x", "-m", "lzss", "a", "b"}, "-x"},
  };
  for (const usage_case& c : cases) {
    const process_result result = run_cli(c.args);
    EXPECT_EQ(result.exit_code, 1) << c.expected;
    EXPECT_TRUE(contains(result.err, c.expected)) << result.err;
  }
}

TEST(Cli, MalformedInputExitsWithTheReportAndCode) {
  temp_dir dir;
  write_file(dir.file("in"), from_hex("05 00 00 00 00 00 00 00"));  // announces 5 bytes, holds none
  const process_result result = run_cli({"decode", "-q", "-m", "splay", dir.file("in"), dir.file("out")});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.err.rfind("Error occured in Tarnel: \n(C++ Exception Handling disabled)\n", 0), 0u)
      << result.err;
  EXPECT_TRUE(contains(result.err, "\nCode: 3\n"));
}

TEST(Cli, ListHelpAndVersion) {
  const process_result list = run_cli({"list"});
  EXPECT_EQ(list.exit_code, 0);
  for (const char* text : {"Arithmetic", "RLE Method 2", "-- Plain Text --", "XXEncode"})
    EXPECT_TRUE(contains(list.out, text)) << text;
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 21);  // heading line + 20 entries
  EXPECT_EQ(run_cli({"--help"}).exit_code, 0);
  EXPECT_TRUE(contains(run_cli({"--version"}).out, "1.1"));
}

}  // namespace
