// zorvak-cli compare: every row against what encode writes, the round trips, a damaged method
// reported as FAILED, the CSV, JSON and JSON lines read back by strict parsers, the options,
// and a signal in the middle of a run.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <variant>

#include "tests/cli/cli_process.h"
#include "tests/support/test_support.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Counts line breaks, so a last line without one does not count.
long line_count(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

// A strict JSON reader, enough to check that the report is JSON and to look inside it: any
// text that is not JSON (a NaN, a bare inf, a raw control character, a bad escape, bytes that
// are not UTF-8, trailing text) fails the parse.
struct json;
using json_object = std::map<std::string, json>;
using json_array = std::vector<json>;
// One parsed value. The accessors throw when the value has another type, and operator[] throws for
// a missing key, so a report of the wrong shape cannot pass unnoticed as an empty value.
struct json {
  std::variant<std::nullptr_t, bool, double, std::string, json_array, json_object> value;
  bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }
  double number() const { return std::get<double>(value); }
  const std::string& text() const { return std::get<std::string>(value); }
  const json_array& array() const { return std::get<json_array>(value); }
  const json_object& object() const { return std::get<json_object>(value); }
  const json& operator[](const std::string& key) const { return object().at(key); }
};

// A recursive-descent parser in which all the parse functions share the position at_ and return
// nothing at the first mistake. It keeps a reference to the text, so the text must outlive the
// reader.
class json_reader {
 public:
  explicit json_reader(const std::string& text) : text_(text) {}
  // Succeeds only when nothing but white space follows the value, which is how trailing text is
  // caught.
  std::optional<json> document() {
    std::optional<json> value = parse_value();
    skip_space();
    if (!value || at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (at_ < text_.size() && std::string_view(" \t\r\n").find(text_[at_]) != std::string::npos)
      ++at_;
  }
  // Moves on only after a full match, so a caller can try one word after another from the same
  // place. At the end of the text nothing matches.
  bool take(std::string_view word) {
    if (text_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }
  // The first character decides the kind. Whatever fits no other kind goes to parse_number, which
  // refuses anything without digits, so NaN fails there.
  std::optional<json> parse_value() {
    skip_space();
    if (at_ >= text_.size()) return std::nullopt;
    const char c = text_[at_];
    if (c == '{') return parse_object();
    if (c == '[') return parse_array();
    if (c == '"') {
      auto text = parse_string();
      if (!text) return std::nullopt;
      return json{*text};
    }
    if (take("null")) return json{nullptr};
    if (take("true")) return json{true};
    if (take("false")) return json{false};
    return parse_number();
  }
  std::optional<json> parse_object() {
    // parse_value has already seen the opening brace.
    ++at_;
    json_object object;
    skip_space();
    // The empty object is accepted only here, before the loop. After a comma the loop insists on
    // another key, so {"a":1,} is refused.
    if (take("}")) return json{object};
    for (;;) {
      skip_space();
      auto key = parse_string();
      skip_space();
      if (!key || !take(":")) return std::nullopt;
      auto value = parse_value();
      if (!value) return std::nullopt;
      // A repeated key keeps its last value.
      object[*key] = *value;
      skip_space();
      if (take("}")) return json{object};
      if (!take(",")) return std::nullopt;
    }
  }
  std::optional<json> parse_array() {
    ++at_;
    json_array array;
    skip_space();
    // As with objects, only an empty array may close here; in [1,] the bracket after the comma is
    // taken for a value and fails.
    if (take("]")) return json{array};
    for (;;) {
      auto value = parse_value();
      if (!value) return std::nullopt;
      array.push_back(*value);
      skip_space();
      if (take("]")) return json{array};
      if (!take(",")) return std::nullopt;
    }
  }
  std::optional<std::string> parse_string() {
    if (!take("\"")) return std::nullopt;
    std::string out;
    while (at_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return out;
      // Control characters must come escaped; a raw line break inside a string fails here.
      if (c < 0x20) return std::nullopt;
      // The lead byte gives the length: 0xEF starts a sequence of 3. Continuation bytes, 0xC0 and
      // 0xC1 cannot start one and get length 0, which is refused.
      if (c >= 0x80) {
        // A sound UTF-8 sequence, copied as it is.
        const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        // at_ is already past the lead byte, so length - 1 more bytes must remain. This check lets
        // the loop below index the text without testing for its end.
        if (length == 0 || at_ + length - 1 > text_.size()) return std::nullopt;
        out += static_cast<char>(c);
        for (int k = 1; k < length; ++k) {
          // Every byte after the lead must have the top bits 10.
          if ((static_cast<unsigned char>(text_[at_]) & 0xC0) != 0x80) return std::nullopt;
          out += text_[at_++];
        }
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char escape = text_[at_++];
      // The two strings run in parallel: the escape letter's position in the first picks the
      // character in the second. For \n the letter is at index 5, where the second holds the line
      // break.
      const std::string_view simple = "\"\\/bfnrt";
      const std::string_view meaning = "\"\\/\b\f\n\r\t";
      if (const auto k = simple.find(escape); k != std::string_view::npos) {
        out += meaning[k];
      } else if (escape == 'u' && at_ + 4 <= text_.size() &&
                 text_.substr(at_, 4).find_first_not_of("0123456789abcdefABCDEF") ==
                     std::string::npos) {
        out += "\\u" + text_.substr(at_, 4);  // kept escaped: the tests only compare them
        at_ += 4;
      } else {
        return std::nullopt;
      }
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }
  // Checks the spelling by hand before converting, because std::stod alone would also accept inf,
  // nan and hexadecimal.
  std::optional<json> parse_number() {
    const std::size_t start = at_;
    take("-");
    // True when at least one digit was read, which the whole part, the fraction and the exponent
    // each need.
    const auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
      return at_ > from;
    };
    if (!digits()) return std::nullopt;
    // A point without digits after it, as in "1.", is refused.
    if (take(".") && !digits()) return std::nullopt;
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      // At most one sign may stand before the exponent's digits; 2e-3 passes and 2e fails.
      if (!take("+")) take("-");
      if (!digits()) return std::nullopt;
    }
    return json{std::stod(text_.substr(start, at_ - start))};
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

std::optional<json> parse_json(const std::string& text) {
  return json_reader(text).document();
}

// RFC 4180 fields: quoted fields may hold commas and doubled quotes.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  // Fields and rows are built up character by character, with quoted telling whether commas and
  // line breaks are data or separators.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // This test must come before the one for a closing quote. In "a""b" the pair in the middle
      // adds one quote and skips the second, giving a"b; the last quote has no partner and closes
      // the field.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\n') {
      // A row is stored only at its line break. A last row without one is dropped, so the tests'
      // row counts also notice an unfinished line.
      row.push_back(field);
      field.clear();
      rows.push_back(row);
      row.clear();
    } else {
      field += c;
    }
  }
  return rows;
}

// Text, runs and every byte value: small, yet every method has something to do.
bytes fixture() {
  return repeated("compare every method on this line of text 0123456789\n", 150) +
         repeat(700, 'z') + counting(0, 256 * 4);
}

// The same password that compare uses when it is given none. With it, encode runs the ciphers
// under the same conditions and the sizes can be compared.
const std::map<std::string, std::string> the_throwaway_password{{"ZORVAK_PASSWORD", "compare"}};

// The aliases whose round trip compare can check. Headings stand in the same table as the methods
// and have to be skipped.
std::vector<std::string> decodable_aliases() {
  std::vector<std::string> aliases;
  for (const method_entry& entry : method_table())
    if (!entry.is_heading() && entry.can(job_direction::decode)) aliases.push_back(entry.alias);
  return aliases;
}

// The number of rows a full comparison must have, taken from the method table so that the tests
// follow it when methods are added. Each condition adds 0 or 1.
int encoder_count() {
  int count = 0;
  for (const method_entry& entry : method_table())
    count += !entry.is_heading() && entry.can(job_direction::encode);
  return count;
}

// Takes the CSV report as the claim and checks each row against a separate encode run of the same
// method, then checks that the table names the same best method.
TEST(CliCompare, EveryRowIsWhatEncodeWritesAndEveryDecodableRowIsVerified) {
  temp_dir dir;
  const bytes source = fixture();
  write_file(dir.file("in"), source);
  const process_result csv = run_cli({"compare", "-q", "--format=csv", "-j", "4", dir.file("in")});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(csv.err, "");
  const auto rows = parse_csv(csv.out);
  // One more than the methods, for the header row.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(encoder_count() + 1)) << csv.out;
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"method", "alias", "coded_size", "ratio", "saving_percent",
                                      "encode_mbps", "decode_mbps", "round_trip", "reason"}));
  const auto decodable = decodable_aliases();
  // Starts at 0 so that the first row passes; later rows may equal the one before but not be
  // smaller.
  std::uint64_t previous = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];
    ASSERT_EQ(row.size(), 9u) << csv.out;
    const std::string& alias = row[1];
    const MethodIndex method = method_by_name(alias);
    // Must stop the test here, since a negative index would be used on the table just below.
    ASSERT_GE(method, 0) << alias;
    EXPECT_EQ(row[0], method_table()[method].text);
    // With -c the coded file comes on standard output, so the length of the captured text is the
    // coded size. The password is passed for every method, which saves telling the ciphers apart
    // here.
    const process_result encoded =
        run_cli({"encode", "-q", "-c", "-m", alias, dir.file("in")}, the_throwaway_password);
    ASSERT_EQ(encoded.exit_code, 0) << alias;
    const std::uint64_t coded_size = std::stoull(row[2]);
    EXPECT_EQ(coded_size, encoded.out.size()) << alias;
    EXPECT_GE(coded_size, previous) << "sorted by coded size";
    previous = coded_size;
    // The tolerances allow for rounding in the report. A source of 10000 bytes coded to 2500 has a
    // ratio of 0.25 and a saving of 75 percent.
    EXPECT_NEAR(std::stod(row[3]), double(coded_size) / double(source.size()), 0.0001) << alias;
    EXPECT_NEAR(std::stod(row[4]), 100.0 * (1 - double(coded_size) / double(source.size())), 0.01);
    EXPECT_GT(std::stod(row[5]), 0.0) << alias;
    const bool can_decode = std::find(decodable.begin(), decodable.end(), alias) != decodable.end();
    EXPECT_EQ(row[7], can_decode ? "verified" : "no decoder") << alias << ": " << row[8];
    // The decoding speed is blank exactly for the methods without a decoder.
    EXPECT_EQ(row[6].empty(), !can_decode) << alias;
    if (method_table()[method].needs_password())
      EXPECT_TRUE(contains(row[8], "throwaway password \"compare\"")) << row[8];
    else
      EXPECT_EQ(row[8], "") << alias;
  }

  // The table marks the smallest as best and says which password the ciphers ran with.
  const process_result table = run_cli({"compare", "-q", dir.file("in")});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  // The first CSV row is the smallest, so the table must mark that method. The line break put
  // before the star in the search ties the mark to the start of a line.
  const std::string best_line = "* " + rows[1][0];
  EXPECT_TRUE(contains(table.out, "\n" + best_line)) << table.out;
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '*'), 2) << "one row and the summary";
  EXPECT_TRUE(contains(table.out, "throwaway password \"compare\"")) << table.out;
  EXPECT_TRUE(contains(table.out, "best: " + rows[1][0] + " (-m " + rows[1][1] + ")"));
  EXPECT_EQ(cli_process::names_in(dir.path()), std::vector<std::string>{"in"})
      << "nothing is written beside the source";
}

// Has one method's coded data damaged at a time and expects that method alone to fail, with a
// reason that fits the damage.
TEST(CliCompare, ADamagedRoundTripIsFailedWithWhereItDiffers) {
  temp_dir dir;
  const bytes source = fixture();
  write_file(dir.file("in"), source);
  // Invert's coded file is as long as the source, and its middle byte decodes to the middle
  // byte of the source; Hex's damaged digit is no digit at all.
  for (const auto& [alias, reason] : std::vector<std::pair<std::string, std::string>>{
           {"invert",
            "differs from the source at byte offset " + std::to_string(source.size() / 2)},
           {"hex", "malformed coded data"}}) {
    // This runs the tests' own build, which reads the alias to damage from the environment.
    const process_result run =
        run_program(ZORVAK_CLI_SEAMS_PATH, {"compare", "-q", "--format=json", dir.file("in")},
                    {{"ZORVAK_COMPARE_CORRUPT", alias}});
    // One failed row is enough for exit code 1, although the report is still written in full.
    EXPECT_EQ(run.exit_code, 1) << alias;
    const auto document = parse_json(run.out);
    ASSERT_TRUE(document) << run.out;
    int failed = 0;
    for (const json& row : (*document)["rows"].array()) {
      if (row["round_trip"].text() != "FAILED") continue;
      ++failed;
      EXPECT_EQ(row["alias"].text(), alias);
      EXPECT_TRUE(contains(row["reason"].text(), reason)) << row["reason"].text();
      // A failed trip has no decoding speed, but the encoding did finish, so its size stays in the
      // row.
      EXPECT_TRUE(row["decode_mbps"].is_null());
      EXPECT_FALSE(row["coded_size"].is_null());
    }
    EXPECT_EQ(failed, 1) << run.out;
    // A method that failed its round trip must not be recommended, however small its output.
    EXPECT_NE((*document)["best"].text(), alias);
  }
}

// The damage above comes from the tests' build of the program: the product has no such seam,
// and the variable that asks for it changes nothing there.
TEST(CliCompare, TheProductHasNoDamageSeam) {
  temp_dir dir;
  write_file(dir.file("in"), fixture());
  // The same request as in the test above, made to the product: the run must succeed with no
  // failed row.
  const process_result run = run_cli({"compare", "-q", "--format=json", dir.file("in")},
                                     {{"ZORVAK_COMPARE_CORRUPT", "invert"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto document = parse_json(run.out);
  ASSERT_TRUE(document) << run.out;
  for (const json& row : (*document)["rows"].array())
    EXPECT_NE(row["round_trip"].text(), "FAILED") << row["alias"].text();
}

// Parses each JSON line by itself, checks the start, row and end events, and then holds the single
// JSON document against them.
TEST(CliCompare, JsonAndJsonLinesAreValidAndAgree) {
  temp_dir dir;
  // A name that needs every kind of escape: a quote, a backslash, a control character and a
  // byte that is not UTF-8.
  const std::string name = dir.file("odd \"name\" \\ \x01 \xff.txt");
  const bytes source = fixture();
  write_file(name, source);

  // The format is a separate argument here and joined with = further down, so both spellings are
  // covered.
  const process_result lines = run_cli({"compare", "--format", "jsonl", name});
  ASSERT_EQ(lines.exit_code, 0) << lines.err;
  EXPECT_EQ(lines.err, "") << "no progress line off a terminal";
  std::vector<json> events;
  std::size_t from = 0;
  // Each line must be a complete JSON value of its own, so it is cut out and parsed alone.
  while (from < lines.out.size()) {
    const std::size_t end = lines.out.find('\n', from);
    ASSERT_NE(end, std::string::npos) << "every line ends with a line break";
    const auto event = parse_json(lines.out.substr(from, end - from));
    ASSERT_TRUE(event) << lines.out.substr(from, end - from);
    events.push_back(*event);
    from = end + 1;
  }
  const int methods = encoder_count();
  // One event for each method, plus the start and the end.
  ASSERT_EQ(events.size(), static_cast<std::size_t>(methods + 2));
  const json& start = events.front();
  EXPECT_EQ(start["event"].text(), "start");
  EXPECT_EQ(start["size"].number(), double(source.size()));
  EXPECT_EQ(start["methods"].number(), methods);
  EXPECT_EQ(start["password"].text(), "compare");
  EXPECT_TRUE(contains(start["source"].text(), "odd \"name\" \\ \\u0001 \xEF\xBF\xBD.txt"))
      << start["source"].text();
  // The rows may come in any order, so the indexes are collected in a set. Its size equals the
  // number of methods only if none was reported twice.
  std::set<double> indexes;
  for (int i = 1; i <= methods; ++i) {
    const json& row = events[i];
    EXPECT_EQ(row["event"].text(), "row");
    indexes.insert(row["index"].number());
    // The reported index counts headings too, because it is used directly on the method table.
    EXPECT_EQ(method_table()[static_cast<int>(row["index"].number())].alias, row["alias"].text());
  }
  EXPECT_EQ(indexes.size(), static_cast<std::size_t>(methods)) << "each method once";
  const json& end = events.back();
  EXPECT_EQ(end["event"].text(), "end");
  EXPECT_GE(end["seconds"].number(), 0.0);

  // The document holds the same rows, sorted, and names the same best.
  const process_result whole = run_cli({"compare", "--format=json", name});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  const auto document = parse_json(whole.out);
  ASSERT_TRUE(document) << whole.out;
  EXPECT_EQ((*document)["source"].text(), start["source"].text());
  EXPECT_EQ((*document)["best"].text(), end["best"].text());
  const json_array& rows = (*document)["rows"].array();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(methods));
  // The rows are sorted by size, so the best method is the first row, and best holds its alias.
  EXPECT_EQ(rows.front()["alias"].text(), end["best"].text());
  for (std::size_t i = 1; i < rows.size(); ++i)
    EXPECT_LE(rows[i - 1]["coded_size"].number(), rows[i]["coded_size"].number());
}

// Covers where the password and the source may come from, then the calls that must be refused with
// a short message and no report.
TEST(CliCompare, PasswordsInputAndRefusals) {
  temp_dir dir;
  const bytes source = fixture();
  write_file(dir.file("in"), source);
  // The password holds the word "secret", which occurs nowhere in the expected report, so
  // searching for it shows whether the password leaked.
  write_file(dir.file("key"), to_bytes("a secret of my own"));

  // A password of the user's own is used and never shown.
  const process_result own =
      run_cli({"compare", "--format=json", "-p", dir.file("key"), dir.file("in")});
  ASSERT_EQ(own.exit_code, 0) << own.err;
  EXPECT_FALSE(contains(own.out, "secret")) << own.out;
  const auto document = parse_json(own.out);
  ASSERT_TRUE(document) << own.out;
  // The report names where the password came from and gives null in place of the password itself.
  EXPECT_TRUE((*document)["password"].is_null());
  EXPECT_EQ((*document)["password_from"].text(), "file");
  const process_result table =
      run_cli({"compare", "-q", dir.file("in")}, {{"ZORVAK_PASSWORD", "another secret"}});
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_TRUE(contains(table.out, "the password from ZORVAK_PASSWORD")) << table.out;
  EXPECT_FALSE(contains(table.out, "secret"));

  // Standard input is spooled and compared like a file.
  const process_result piped = run_cli({"compare", "--format=jsonl", "-"}, {}, to_text(source));
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the output. The size stands in the first event, so the whole input has to be read before
  // the first method starts.
  EXPECT_EQ(piped.out.rfind("{\"event\":\"start\",\"source\":\"-\",\"size\":" +
                                std::to_string(source.size()) + ",",
                            0),
            0u)
      << piped.out;

  // Usage errors: one line and the hint; a source that cannot be read: one line.
  struct refusal {
    std::vector<std::string> args;
    std::string expected;
    // The line breaks expected on standard error: 2 for a usage error with its hint, 1 for a
    // source that cannot be read.
    long lines;
  };
  const refusal cases[] = {
      {{"compare", "-m", "lzss", dir.file("in")}, "-m is not for compare", 2},
      {{"compare", "-o", dir.file("x"), dir.file("in")}, "-o is not for compare", 2},
      {{"compare", "--seal", dir.file("in")}, "--seal is not for compare", 2},
      {{"compare", dir.file("in"), dir.file("key")}, "one FILE", 2},
      {{"compare", "--format=xml", dir.file("in")}, "table, csv, json or jsonl", 2},
      {{"encode", "--format=csv", "-m", "lzss", dir.file("in")}, "--format takes json", 2},
      {{"compare", dir.file("missing")}, "cannot open", 1},
      {{"compare", dir.path().string()}, "is a directory", 1},
      {{"compare", "/dev/null"}, "not a regular file", 1},
  };
  for (const refusal& c : cases) {
    const process_result result = run_cli(c.args);
    EXPECT_EQ(result.exit_code, 1) << c.expected;
    EXPECT_TRUE(contains(result.err, c.expected)) << result.err;
    EXPECT_EQ(line_count(result.err), c.lines) << result.err;
    // A refused call must leave standard output empty, so that a script reading the report gets no
    // partial one.
    EXPECT_EQ(result.out, "") << c.expected;
  }
  // The folder named here was never created, so there is nowhere for temporary files; the message
  // must name the variable to change.
  const process_result no_room =
      run_cli({"compare", dir.file("in")}, {{"TMPDIR", dir.file("missing")}});
  EXPECT_EQ(no_room.exit_code, 1);
  EXPECT_TRUE(contains(no_room.err, "TMPDIR")) << no_room.err;
  EXPECT_EQ(line_count(no_room.err), 1) << no_room.err;
  const process_result help = run_cli({"compare", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: zorvak-cli compare", 0), 0u) << help.out;
  // Only the two files written at the top remain: the refused -o call made no "x", and no run left
  // anything behind.
  EXPECT_EQ(cli_process::names_in(dir.path()), (std::vector<std::string>{"in", "key"}));
}

// Progress is shown only on a terminal, so this run gets one, and no -q.
TEST(CliCompare, ATerminalShowsProgress) {
  temp_dir dir;
  write_file(dir.file("in"), fixture());
  cli_process::on_terminal run({"compare", dir.file("in")});
  // Waits for the closing summary, so that all the progress text has been shown before it is
  // searched.
  EXPECT_TRUE(run.wait_for_text("best:"));
  EXPECT_EQ(run.wait(), 0);
  EXPECT_TRUE(contains(run.shown(), " of " + std::to_string(encoder_count()) + " done"))
      << run.shown();
}

// Sends SIGTERM while methods are running and checks the exit code, the cut-off report and that
// the temporary folder is empty.
TEST(CliCompare, ASignalStopsEveryMethodAndLeavesNoTemporaryFile) {
  temp_dir dir, temporary;
  // Large enough that the slower methods are still at work when the signal comes.
  write_file(dir.file("in"), repeated("a source the slow methods take a while over 0123\n", 60000));
  cli_process::options o;
  o.args = {"compare", "--format=jsonl", "-j", "4", dir.file("in")};
  // A folder of its own for temporary files, so that anything left behind can be seen without
  // other programs' files in the way.
  o.env = {{"TMPDIR", temporary.path().string()}};
  cli_process::running run(o);
  run.close_input();
  // Once a first row is out, the other methods are at work.
  bool row_seen = false;
  for (int i = 0; i < 2000 && !row_seen; ++i) {
    // The file appears once the child has started.
    row_seen = std::filesystem::exists(run.output_path()) &&
               contains(to_text(read_file(run.output_path())), "\"event\":\"row\"");
    // At most 2000 waits of 5 ms, about 10 seconds, before the test gives up.
    if (!row_seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(row_seen);
  ::kill(run.pid(), SIGTERM);
  const cli_process::result r = run.wait();
  // The shell's convention for a death by signal: with SIGTERM as 15 this is 143.
  EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.err;
  // The end event is missing, which lets a reader of the lines tell a stopped run from a finished
  // one.
  EXPECT_FALSE(contains(to_text(r.out), "\"event\":\"end\"")) << to_text(r.out);
  EXPECT_TRUE(cli_process::names_in(temporary.path()).empty());
  EXPECT_EQ(cli_process::names_in(dir.path()), std::vector<std::string>{"in"});
}

// Fault: under a descriptor limit (ulimit -n 10) every row of a comparison FAILED with "Invalid
// argument". A method now waits for the descriptors another gives back; where not one method
// can have the two it needs, each row says so and names the limit.
TEST(CliCompare, ALowDescriptorLimitIsWaitedForOrNamed) {
  temp_dir dir;
  write_file(dir.file("in"), fixture());
  struct limit_case {
    long open_files;
    bool verified;  // every row verified (or has no decoder); else every row FAILED
  };
  // With 10 or 16 descriptors the 8 parallel methods must take turns; with 5 not even one method
  // gets the two it needs.
  for (const limit_case& c : {limit_case{10, true}, limit_case{16, true}, limit_case{5, false}}) {
    cli_process::options o;
    o.args = {"compare", "-q", "--format=csv", "-j", "8", dir.file("in")};
    o.open_files = c.open_files;
    const cli_process::result r = cli_process::run(o);
    const auto rows = parse_csv(to_text(r.out));
    // Every method keeps its row even when none could run, so the report is complete under each
    // limit.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(encoder_count() + 1))
        << c.open_files << ": " << r.err << to_text(r.out);
    EXPECT_EQ(r.exit_code, c.verified ? 0 : 1) << c.open_files;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const std::string& trip = rows[i][7];
      if (c.verified) {
        // Not FAILED rather than verified, because methods without a decoder report "no decoder"
        // in this column.
        EXPECT_NE(trip, "FAILED") << c.open_files << ": " << rows[i][8];
      } else {
        EXPECT_EQ(trip, "FAILED") << c.open_files;
        EXPECT_TRUE(contains(rows[i][8], "Too many open files")) << rows[i][8];
        EXPECT_TRUE(contains(rows[i][8], "ulimit -n")) << rows[i][8];
      }
    }
  }
}

}  // namespace
