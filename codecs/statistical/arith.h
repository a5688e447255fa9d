// "Arithmetic": an order-0 arithmetic coder over bytes with 16-bit registers. The coded
// stream is a small header (the decoded length and the byte counts of the model) followed by
// the coder's bits; docs/formats.md gives it byte by byte.
// Decoder: a header cut short or announcing a length of 0, counts that add up to more than
// 16384, a code that matches no byte value, or coded data cut short are malformed input
// (code 3). Its coder reads a little ahead: past the end of the input it takes the last
// block's first two bytes once more, and uses at most 13 bits beyond the coded data.
#pragma once

#include <cstdint>

void arith_encode();
void arith_decode();

// One entry of the model: byte_value owns the counts [low_count, high_count) of [0, scale).
struct ArithEntry {
  std::uint8_t byte_value;
  std::uint16_t low_count;
  std::uint16_t high_count;
};

// The model table, entry v for byte value v. The coder is exact for a scale of 1 to 16384,
// with every range that owns a count lying within [0, scale).
struct ArithModel {
  ArithEntry entries[256];
  std::uint16_t scale;
};

// The coder core on its own, with no header: codes every remaining source byte against the
// model and flushes. Each byte coded must own a non-empty range.
void arith_encode_core(const ArithModel& model);
// Decodes exactly count bytes from the remaining source with the model. Input that runs out,
// a code that no entry owns, or a model with a scale over 16384 or a range that reaches past
// its scale, is reported through lib_error (code 3).
void arith_decode_core(const ArithModel& model, std::uint64_t count);
