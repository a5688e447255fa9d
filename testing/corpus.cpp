/*
 * Builds reproducible sample bytes of four kinds. make_corpus seeds one generator and passes it,
 * with the output vector, to the maker for the kind. Each maker appends items until the vector
 * holds at least the wanted size, and the final resize cuts off any overshoot. The bytes depend on
 * the exact order and number of draws from the generator, so adding, dropping or moving a draw
 * changes the data for every seed that reaches it.
 */
#include "testing/corpus.h"

#include <array>

namespace {

// A 32-bit xorshift generator. Its state must stay nonzero, because shifting and XORing zero gives
// zero for ever.
class xorshift {
 public:
  // Seed 0 is replaced for that reason, so it gives the same sequence as the constant itself.
  explicit xorshift(std::uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
  // From state 1 the three steps give 8193, 8193 and 270369, which is both the new state and the
  // result.
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Gives 0 to n - 1; n must not be 0.
  std::uint32_t below(std::uint32_t n) { return next() % n; }

 private:
  std::uint32_t state_;
};

constexpr std::array<std::string_view, 48> words = {
    "the",     "of",      "and",    "to",      "in",     "a",        "is",      "that",
    "file",    "method",  "byte",   "window",  "coder",  "stream",   "source",  "output",
    "for",     "with",    "as",     "by",      "on",     "be",       "this",    "which",
    "program", "data",    "table",  "length",  "match",  "position", "tree",    "node",
    "every",   "first",   "last",   "between", "before", "after",    "written", "read",
    "Zorvak",  "decoder", "header", "bits",    "model",  "count",    "encoded", "value"};

void make_text(std::vector<std::uint8_t>& out, std::size_t size, xorshift& rng) {
  std::size_t line = 0;
  while (out.size() < size) {
    // Frequent words often, rare ones seldom: roughly what prose does.
    std::uint32_t r = rng.below(words.size() * words.size());
    // The product of two draws favours low indexes: r = 1000 gives 40 * 20 / 48 = 16, the word
    // "for". The largest, 47 * 47 / 48 = 46, stays inside the table.
    std::string_view word =
        words[static_cast<std::size_t>(r % words.size() * (r / words.size()) / words.size())];
    for (char c : word) out.push_back(static_cast<std::uint8_t>(c));
    line += word.size() + 1;
    if (rng.below(17) == 0) {
      out.push_back('.');
      ++line;
    }
    // The limit is drawn anew after every word, so lines break at uneven lengths.
    if (line > 64 + rng.below(12)) {
      out.push_back('\n');
      line = 0;
    } else {
      out.push_back(' ');
    }
  }
}

void make_binary(std::vector<std::uint8_t>& out, std::size_t size, xorshift& rng) {
  // Records of small little-endian integers, zero padding, a few tables that repeat.
  std::uint32_t counter = 0;
  while (out.size() < size) {
    switch (rng.below(4)) {
      case 0:
        for (int i = 0; i < 16; ++i) {
          // The counter runs on across records: at 5 the value is 20 to 23, stored lowest byte
          // first.
          std::uint32_t v = counter++ * 4 + rng.below(4);
          for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
        }
        break;
      case 1:
        out.insert(out.end(), 8 + rng.below(56), 0);
        break;
      case 2:
        // Multiplying by 0x11 repeats the hex digit, 3 becoming 0x33, so only 16 byte values
        // occur.
        for (int i = 0; i < 32; ++i) out.push_back(static_cast<std::uint8_t>(rng.below(16) * 0x11));
        break;
      default:
        for (int i = 0; i < 24; ++i) out.push_back(static_cast<std::uint8_t>(rng.next() >> 24));
        break;
    }
  }
}

void make_random(std::vector<std::uint8_t>& out, std::size_t size, xorshift& rng) {
  while (out.size() < size) out.push_back(static_cast<std::uint8_t>(rng.next() >> 24));
}

void make_runs(std::vector<std::uint8_t>& out, std::size_t size, xorshift& rng) {
  while (out.size() < size) {
    const std::uint8_t value = static_cast<std::uint8_t>(rng.below(4) == 0 ? 0 : rng.next() >> 24);
    // One run in eight may reach 2000 bytes; the others end at 300.
    const std::size_t run = 1 + rng.below(rng.below(8) == 0 ? 2000 : 300);
    out.insert(out.end(), run, value);
  }
}

}  // namespace

std::vector<std::uint8_t> make_corpus(corpus_kind kind, std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> out;
  // The spare room covers the longest overshoot, 1999 bytes from a run, so the vector need not
  // grow.
  out.reserve(size + 4096);
  xorshift rng(seed);
  switch (kind) {
    case corpus_kind::text:
      make_text(out, size, rng);
      break;
    case corpus_kind::binary:
      make_binary(out, size, rng);
      break;
    case corpus_kind::random:
      make_random(out, size, rng);
      break;
    case corpus_kind::runs:
      make_runs(out, size, rng);
      break;
  }
  out.resize(size);
  return out;
}

// An unknown name leaves kind untouched.
bool corpus_kind_from_name(std::string_view name, corpus_kind& kind) {
  if (name == "text")
    kind = corpus_kind::text;
  else if (name == "binary")
    kind = corpus_kind::binary;
  else if (name == "random")
    kind = corpus_kind::random;
  else if (name == "runs")
    kind = corpus_kind::runs;
  else
    return false;
  return true;
}
