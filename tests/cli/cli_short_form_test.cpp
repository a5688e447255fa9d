// zorvak-cli called as other compressors are, without a command word: -d, -z, -t, -l and their
// long forms, a filter when no FILE is given, levels taken and ignored; and the line that ends
// every failed job, naming its source and what became of its output; and identify.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "files/seal.h"
#include "tests/support/test_support.h"

namespace {

// An empty part is found in every text, so a table row with an empty expectation would check
// nothing here.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The newlines at the end go first; otherwise rfind would stop at the final one and the result
// would be empty. "a\nb\n" gives "b", a text of one line comes back whole, and a text of newlines
// alone gives an empty string.
std::string last_line(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const auto start = trimmed.rfind('\n');
  return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

// About 80 KB of lines numbered 0 to 96 over and over, built once before the tests run. The tests
// pass it to the program as standard input or write it to a file.
const std::string sample = [] {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i % 97) + " of a sample\n";
  return text;
}();

TEST(CliShortForm, FiltersRoundTripAsTarAndSortCallThem) {
  struct filter_case {
    std::vector<std::string> encode, decode;
    // Whether the coded output must begin with the seal's magic. The rows that choose a method
    // with -m expect raw output, the others a sealed one.
    bool sealed;
  };
  // Raw output does not tell its method, so each row with -m on the encoding side repeats it for
  // decoding, while the sealed rows decode without one. The levels and -T 2 must be accepted
  // without spoiling the round trip.
  const filter_case cases[] = {
      {{}, {"-d"}, true},
      {{"-z", "-9"}, {"--decompress", "--stdout"}, true},
      {{"--compress", "--best", "-"}, {"-dc", "-"}, true},
      {{"-m", "lzss"}, {"-d", "-m", "lzss"}, false},
      {{"-m", "lzhuf", "-1", "--fast"}, {"--uncompress", "-m", "lzhuf", "-q"}, false},
      {{"-m", "lzari", "--to-stdout", "-T", "2"}, {"-m", "lzari", "-d"}, false},
  };
  for (const filter_case& c : cases) {
    const process_result coded = run_cli(c.encode, {}, sample);
    // There is nothing to decode after a failed encode, so this ends the whole test, not just the
    // row.
    ASSERT_EQ(coded.exit_code, 0) << testing::PrintToString(c.encode) << coded.err;
    const auto* begin = reinterpret_cast<const std::uint8_t*>(coded.out.data());
    EXPECT_EQ(has_seal_magic(std::span(begin, coded.out.size())), c.sealed)
        << testing::PrintToString(c.encode);
    // The coded bytes go straight back in as standard input, the third argument; the second one
    // holds environment variables, none here.
    const process_result back = run_cli(c.decode, {}, coded.out);
    EXPECT_EQ(back.exit_code, 0) << testing::PrintToString(c.decode) << back.err;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both texts in full.
    EXPECT_TRUE(back.out == sample) << testing::PrintToString(c.decode);
  }
}

TEST(CliShortForm, FilesAreCodedBesideThemselvesAndKept) {
  temp_dir dir;
  const std::string source = dir.file("notes.txt");
  write_file(source, to_bytes(sample));
  // The suffix is added to the whole name, giving notes.txt.zvk, and every later step reads that
  // file.
  ASSERT_EQ(run_cli({"-q", source}).exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(source + ".zvk"));
  EXPECT_TRUE(std::filesystem::exists(source)) << "sources are kept, as the commands keep them";

  const process_result tested = run_cli({"-t", source + ".zvk"});
  EXPECT_EQ(tested.exit_code, 0) << tested.err;
  EXPECT_TRUE(contains(tested.out, "OK"));
  const process_result listed = run_cli({"-l", source + ".zvk"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // No -m was given when encoding, so this also fixes LZHUF as the default method.
  EXPECT_TRUE(contains(listed.out, "LZHUF"));

  // The decoded name exists: refused without -f, as gzip refuses it.
  const process_result refused = run_cli({"-d", source + ".zvk"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(contains(refused.err, "-f"));
  // With other content in place, the comparison below can succeed only if -df really replaced the
  // file; the untouched original would have matched anyway.
  write_file(source, to_bytes("changed"));
  ASSERT_EQ(run_cli({"-df", source + ".zvk"}).exit_code, 0);
  EXPECT_TRUE(read_file(source) == to_bytes(sample));
  // No -f is needed although notes.txt exists, because -c leaves that name alone.
  const process_result to_stdout = run_cli({"-dc", source + ".zvk"});
  EXPECT_TRUE(to_stdout.out == sample);
}

TEST(CliShortForm, MisplacedOperationsAreUsageErrors) {
  temp_dir dir;
  // The file exists, so the errors below come from the arguments and not from a missing source.
  write_file(dir.file("a"), to_bytes("x"));
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"decode", "-d", dir.file("a")}, "without a command word"},
      {{"encode", "-m", "lzss", "-t", dir.file("a")}, "without a command word"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"-l", "-m", "lzss", dir.file("a")}, "not for -l"},
      {{"-x", dir.file("a")}, "unknown option \"-x\""},
  };
  for (const auto& [args, expected] : cases) {
    const process_result run = run_cli(args);
    EXPECT_EQ(run.exit_code, 1) << testing::PrintToString(args);
    EXPECT_TRUE(contains(run.err, expected)) << testing::PrintToString(args) << run.err;
  }
}

// After a codec's report, which names no file, the last line names the source and the fate of
// the output, wherever the output went.
TEST(CliShortForm, AFailedJobEndsWithALineNamingItsSource) {
  temp_dir dir;
  write_file(dir.file("g.lzhuf"), to_bytes("garbage"));
  write_file(dir.file("h.lzhuf"), to_bytes("more garbage"));
  const process_result sealed = run_cli({}, {}, sample);
  // Half of a sealed stream still starts with its header, so -d without -m can begin the job and
  // fails only when the data runs out. That makes it status 3 and not a usage error.
  const std::string cut = sealed.out.substr(0, sealed.out.size() / 2);
  struct failure_case {
    std::vector<std::string> args;
    std::string input;
    // Part of the text that the last line on standard error must hold.
    std::string last;
  };
  // The rows differ in where the output goes: standard output, a named file, a device that keeps
  // what it received. In the -j 2 row either file may finish last, so it expects only words that
  // fit both, and it shows that -q does not silence the line.
  const failure_case cases[] = {
      {{"decode", "-c", dir.file("g.lzhuf")}, "", "g.lzhuf\": malformed coded input; the output"},
      {{"-d", "-m", "lzhuf"}, "garbage", "standard input: malformed coded input; "},
      {{"-d"}, cut, "standard input: "},
      {{"decode", "-o", dir.file("g"), dir.file("g.lzhuf")}, "", "/g\" was not written"},
      {{"decode", "-f", "-o", "/dev/null", dir.file("g.lzhuf")}, "", "holds what was written"},
      {{"-d", "-q", "-j", "2", dir.file("g.lzhuf"), dir.file("h.lzhuf")}, "", "was not written"},
  };
  for (const failure_case& c : cases) {
    const process_result run = run_cli(c.args, {}, c.input);
    EXPECT_EQ(run.exit_code, 3) << testing::PrintToString(c.args);
    const std::string last = last_line(run.err);
    EXPECT_TRUE(contains(last, "zorvak-cli: ")) << testing::PrintToString(c.args) << run.err;
    EXPECT_TRUE(contains(last, c.last)) << testing::PrintToString(c.args) << run.err;
  }
}

TEST(CliShortForm, TheMethodListHasAJsonForm) {
  const process_result run = run_cli({"list", "--format", "json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::size_t aliases = 0;
  // Each search starts one past the previous hit, so every key is counted once.
  for (auto at = run.out.find("\"alias\""); at != std::string::npos;
       at = run.out.find("\"alias\"", at + 1))
    ++aliases;
  std::size_t methods = 0;
  // The comparison adds 1 for a method and 0 for a heading; headings have no alias in the JSON.
  for (const method_entry& entry : method_table()) methods += !entry.is_heading();
  EXPECT_EQ(aliases, methods);
  // The fragment fixes the order of the fields and the spacing, but ends before the closing brace,
  // so fields may follow.
  EXPECT_TRUE(
      contains(run.out, R"({"index":6,"method":"LZSS","alias":"lzss","group":"Compression")"));
}

}  // namespace

namespace {

// identify: a table or JSON on standard output, nothing written beside the file, and an exit
// status that says whether a method was found.
TEST(CliIdentify, TellsTheMethodAndWritesNothing) {
  temp_dir dir;
  write_file(dir.file("notes"), to_bytes(sample));
  // The suffix .bin tells nothing about the method, so identify has to find it in the content.
  ASSERT_EQ(run_cli({"encode", "-q", "-m", "lzari", "-o", dir.file("old.bin"), dir.file("notes")})
                .exit_code,
            0);
  write_file(dir.file("noise"), from_hex("8f3a11c2d94e07b6a5f0e21c9d3b7a64"));
  // A directory is iterated in no fixed order, so the names are sorted to make two listings
  // comparable.
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("")))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  // Taken once the inputs exist and before the first identify, then compared after the last one,
  // so a file left by any of the runs shows up.
  const std::vector<std::string> before = listing();

  const process_result table = run_cli({"identify", dir.file("old.bin")});
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_TRUE(contains(table.out, "old.bin: LZARI, most likely")) << table.out;
  EXPECT_TRUE(contains(table.out, "re-encodes to the same bytes")) << table.out;

  const process_result json =
      run_cli({"identify", "--format", "json", dir.file("old.bin"), dir.file("noise")});
  // One file is identified and one is not: the status reports the failure, yet the JSON still
  // carries both verdicts.
  EXPECT_EQ(json.exit_code, 3) << "no method for the noise";
  EXPECT_TRUE(contains(json.out, R"("verdict":"lzari")")) << json.out;
  EXPECT_TRUE(contains(json.out, R"("verdict":null)")) << json.out;

  const process_result missing = run_cli({"identify", dir.file("none")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(contains(missing.err, "cannot open")) << missing.err;
  // identify takes no output, so -o is refused with status 1; the listing below also shows that x
  // was not made.
  EXPECT_EQ(run_cli({"identify", "-o", dir.file("x"), dir.file("old.bin")}).exit_code, 1);
  EXPECT_EQ(listing(), before);
}

}  // namespace
