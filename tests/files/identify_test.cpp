// Which method made a file: every method's output from text, binary and random sources is
// named, random bytes and other formats are not, and each decoder's run keeps to its bounds.
#include "files/identify.h"

#include <gtest/gtest.h>

#include "files/seal.h"
#include "testing/corpus.h"
#include "tests/support/test_support.h"

namespace {

// The same key encodes the files and is handed to the identifier, since a method that needs a
// password goes untried without one.
const std::string password = "identify key";

// A MethodIndex is a position in method_table(), headings included, so it indexes the table
// directly.
std::string alias_of(MethodIndex method) {
  return method_table()[method].alias;
}

// The method named, or "none".
std::string verdict_of(const identify_result& result) {
  // The verdict is an optional position in the candidates list, not a MethodIndex: the candidate
  // found there holds the method, and an empty verdict must not be dereferenced.
  return result.verdict ? alias_of(result.candidates[*result.verdict].method) : "none";
}

// Works in two passes per source, because a file can be judged only once the output of every other
// method is there to compare it with.
TEST(Identify, NamesTheMethodOfEveryCodedFileThatCanBeTold) {
  const std::pair<const char*, corpus_kind> sources[] = {{"text", corpus_kind::text},
                                                         {"binary", corpus_kind::binary},
                                                         {"random", corpus_kind::random}};
  int files = 0, hits = 0;
  for (const auto& [source_name, kind] : sources) {
    const bytes source = make_corpus(kind, 40000, 7);
    // Each method's coded file, so that a file two methods code alike counts for either.
    std::vector<std::pair<MethodIndex, bytes>> coded;
    for (MethodIndex m = 0; m < method_count(); ++m) {
      const method_entry& entry = method_table()[m];
      // Headings hold no method to run, and a method that can't decode is left out. The index m
      // still counts the skipped rows, so it stays valid for the table.
      if (entry.is_heading() || !entry.can(job_direction::decode)) continue;
      const memory_run run = code_in_memory(m, job_direction::encode, source, password);
      ASSERT_FALSE(run.failed) << entry.alias;
      coded.emplace_back(m, run.output);
    }
    for (const auto& [method, file] : coded) {
      ++files;
      const identify_result result = identify_bytes(file, true, password, nullptr);
      const std::string got = verdict_of(result);
      const std::string want = alias_of(method);
      bool hit = got == want;
      // If xor and addsub gave equal bytes, a verdict of "addsub" on the xor file would still be a
      // hit, because the bytes alone can't tell the two apart.
      for (const auto& [other, other_file] : coded)
        hit = hit || (alias_of(other) == got && other_file == file);
      hits += hit;
      // A cipher over random bytes leaves random bytes: nothing can tell it, and random bytes
      // must not be named.
      const bool cipher = std::string_view("invert xor addsub").find(want) != std::string::npos;
      // Here only "none" passes, and the hit flag isn't consulted. A cipher is recognised by its
      // alias in the list above, so a new one of this sort has to be added there.
      if (kind == corpus_kind::random && cipher)
        EXPECT_EQ(got, "none") << source_name << "." << want;
      else
        EXPECT_TRUE(hit) << source_name << "." << want << " was taken for " << got;
    }
  }
  std::cout << "identified " << hits << " of " << files << " coded files\n";
  // The allowance of 3 is the three ciphers over random bytes: their expected "none" equals no
  // alias, so each adds to files but not to hits. It leaves no room for another miss.
  EXPECT_GE(hits, files - 3);
}

TEST(Identify, NamesNoMethodForRandomBytesOrOtherFormats) {
  const std::pair<const char*, bytes> files[] = {
      {"random bytes", make_corpus(corpus_kind::random, 100000, 3)},
      {"text", make_corpus(corpus_kind::text, 100000, 3)},
      {"binary", make_corpus(corpus_kind::binary, 100000, 3)},
      {"gzip",
       from_hex("1f8b0800000000000203735428ce4dccc9512849ad285128c9482c5148afca2c50c8482c5648cecf2d"
                "284a2d2e4e4dd15100721315d2f28b5233d3f314d232735215caf34b7352149252f5b81c878b1100db"
                "1694480c010000")},
      {"zstd",
       from_hex("28b52ffd045835020032040f1780c52d066881a2f284464a4f2bc8325a98423c0e3a2f0cc180c5978a"
                "5ac64466e440b894d9565b3854c5952465ac76bed5c06b675f00ee9996742201000318688802c63a12"
                "09")},
      {"PNG",
       from_hex("89504e470d0a1a0a0000000d4948445200000004000000040802000000269309290000001d49444154"
                "789c6360f81f85403687a3e088a1a23d0a8e18b67847c1110030f21591f890a5d40000000049454e44"
                "ae426082")},
  };
  for (const auto& [name, file] : files) {
    const identify_result result = identify_bytes(file, true, password, nullptr);
    EXPECT_EQ(verdict_of(result), "none") << name;
    // Stricter than the missing verdict: every single candidate has to score below the plausible
    // mark.
    for (const identify_candidate& c : result.candidates)
      EXPECT_LT(c.score, identify_plausible) << name << ": " << alias_of(c.method);
  }
  // The numbers are positions in the array above, 3 for gzip and 5 for PNG, so a row inserted
  // before them shifts both.
  EXPECT_EQ(content_kind(files[3].second), "gzip data");
  EXPECT_EQ(content_kind(files[5].second), "PNG image");
}

TEST(Identify, ASealedFileIsNamedByItsHeaderAndPasswordMethodsWaitForAPassword) {
  const bytes source = make_corpus(corpus_kind::text, 5000, 1);
  const MethodIndex lzw = method_by_name("lzw");
  const bytes coded = code_in_memory(lzw, job_direction::encode, source).output;
  // The sealed file is put together by hand, header first and coded bytes after it, with the
  // lengths taken from the real data.
  seal_header header;
  header.method = lzw;
  header.source_length = source.size();
  header.coded_length = coded.size();
  const auto head = write_seal_header(header);
  const bytes sealed = bytes(head.begin(), head.end()) + coded;
  EXPECT_EQ(identify_bytes(sealed, true, "", nullptr).sealed_method, "LZW");

  const MethodIndex xor_method = method_by_name("xor");
  const bytes ciphered = code_in_memory(xor_method, job_direction::encode, source, password).output;
  // The same ciphered bytes are identified twice, first with an empty password and then with the
  // right one, so only the password can account for the difference.
  const identify_result without = identify_bytes(ciphered, true, "", nullptr);
  for (const identify_candidate& c : without.candidates)
    if (method_table()[c.method].needs_password()) {
      EXPECT_FALSE(c.tried);
    }
  EXPECT_EQ(verdict_of(identify_bytes(ciphered, true, password, nullptr)), "addsub")
      << "Add/Sub and XOR code this source alike; the earlier in the list is named";
}

// The one run over bytes in memory keeps to its output bound, its time and its stop flag, and
// says how it ended.
TEST(Identify, EachRunKeepsToItsBounds) {
  const bytes zeros(1 << 20, 0);
  const MethodIndex rle1 = method_by_name("rle1");
  const bytes coded = code_in_memory(rle1, job_direction::encode, zeros).output;
  // The sink adds to a total it holds by reference, so the total must outlive the run and carries
  // over from one run to the next unless it is reset.
  auto count = [](std::uint64_t& total) {
    return [&total](std::span<const std::uint8_t> block) {
      total += block.size();
      return true;
    };
  };
  std::uint64_t written = 0;
  // The input decodes to 1048576 zeros, far over the bound of 1000, and the sink must receive
  // exactly 1000 of them.
  bounded_run run = run_method_bounded(rle1, job_direction::decode, coded, "", {1000, 0, nullptr},
                                       count(written));
  EXPECT_EQ(run.how, bounded_run::end::output_bound);
  EXPECT_EQ(written, 1000u);

  // The flag is already set when the run starts, so the outcome doesn't depend on timing. The
  // output bound of 1 << 30 is 1024 times the decoded size and can't end the run first.
  const std::atomic<bool> stop{true};
  run = run_method_bounded(rle1, job_direction::decode, coded, "", {1u << 30, 0, &stop},
                           count(written));
  EXPECT_EQ(run.how, bounded_run::end::stopped);
  run = run_method_bounded(rle1, job_direction::decode, coded, "", {1u << 30, 1e-9, nullptr},
                           count(written));
  EXPECT_EQ(run.how, bounded_run::end::time_bound);

  // Clears what the earlier runs added, or the exact count below would be off.
  written = 0;
  run = run_method_bounded(rle1, job_direction::decode, coded, "", {1u << 30, 60, nullptr},
                           count(written));
  EXPECT_EQ(run.how, bounded_run::end::done);
  EXPECT_EQ(written, zeros.size());
  // A run that ends as done has also used up its whole input.
  EXPECT_EQ(run.consumed, coded.size());
  // With both bounds this generous, seven bytes of garbage can end the run only through the
  // decoder's own failure.
  run = run_method_bounded(method_by_name("lzhuf"), job_direction::decode, to_bytes("garbage"), "",
                           {1u << 30, 60, nullptr}, count(written));
  EXPECT_EQ(run.how, bounded_run::end::malformed);
  EXPECT_FALSE(run.reason.empty());
}

}  // namespace
