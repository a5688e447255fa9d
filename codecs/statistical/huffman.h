// "Huffman": a two-pass static Huffman coder over the bytes plus an end-of-data symbol. The
// coded stream carries every code explicitly in its header; docs/formats.md gives it bit by
// bit. The encoder prints a trace line on entry to and exit from each of its steps.
// Decoder: a header whose codes are not a prefix code, a path that leads to no symbol, or a
// stream that ends before its end-of-data code is malformed input (code 3). It reads ahead as
// far as the end of its input and never past it. A failed allocation of the encoder's tree is
// code 2.
#pragma once

#include <cstdio>

void huffman_encode();
void huffman_decode();

// Where the encoder's trace lines go: the standard output unless set otherwise; null drops
// them (the counters in the lines still run on).
void set_huffman_trace_output(std::FILE* sink);

// Fault injection for tests: the encoder's node allocation number `allocation` (0 for the
// first leaf of a job, 257 for the first merged node) fails, in every job until set back to -1.
void set_huffman_allocation_failure(int allocation);
