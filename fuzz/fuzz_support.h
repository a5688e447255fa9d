// What the fuzz targets share: a decoder run on arbitrary bytes must end (normally or through
// lib_error) without a crash, a hang or more output than the limit; an encoder followed by its
// decoder must give the input back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>

#include "codec_io/error.h"
#include "testing/memory_hooks.h"

namespace fuzz {

// Output beyond this is treated as a runaway decoder.
inline constexpr std::size_t output_limit = std::size_t(64) << 20;
// The limit for a decoder run only to leave its state as a hostile job would.
inline constexpr std::size_t hostile_output_limit = std::size_t(1) << 20;

inline void quiet() {
  static const bool once = (set_lib_error_echo(false), true);
  (void)once;
}

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// The run again with the hooks lending windows (of a size the input picks), as the file streams
// do: the codec's inline and block paths must give exactly what the slots gave.
inline void same_through_windows(const std::function<void()>& routine,
                                 std::span<const std::uint8_t> input, const memory_run& plain) {
  const std::size_t window = 1 + input.size() % 251;
  const memory_run lent = run_in_memory_windowed(routine, input, window, output_limit);
  if (lent.output_limit_hit != plain.output_limit_hit)
    fail("the windowed run met the output limit where the plain one did not, or the reverse");
  if (plain.output_limit_hit) return;
  if (lent.failed != plain.failed || lent.code != plain.code || lent.report != plain.report)
    fail("the windowed run ended otherwise than the plain one");
  if (lent.output != plain.output) fail("the windowed run wrote other bytes than the plain one");
}

// Runs a decoder on arbitrary input. A decoder may reject the input through lib_error (code 3
// for malformed input); it must not write without bound. Returns the run for checks of the
// decoder's own.
inline memory_run decode_anything(const std::function<void()>& decoder, const std::uint8_t* data,
                                  std::size_t size) {
  quiet();
  memory_run run = run_in_memory(decoder, std::span(data, size), output_limit);
  if (run.output_limit_hit) fail("decoder output beyond the limit");
  if (run.failed && run.code != lib_error_code::bad_input && run.code != lib_error_code::no_memory)
    fail("lib_error with an unexpected code");
  same_through_windows(decoder, std::span(data, size), run);
  return run;
}

// Encodes arbitrary input, decodes the result and insists on the input back; then runs the
// decoder on the raw input, to leave its state as a hostile job would, and insists that
// encoding again gives the same bytes: a job must not depend on what an earlier job left.
// Returns the first encoding.
inline memory_run round_trip(const std::function<void()>& encoder,
                             const std::function<void()>& decoder, const std::uint8_t* data,
                             std::size_t size) {
  quiet();
  const std::span<const std::uint8_t> input(data, size);
  memory_run coded = run_in_memory(encoder, input, output_limit);
  if (coded.failed) fail("encoder reported an error");
  if (coded.output_limit_hit) fail("encoder output beyond the limit");
  same_through_windows(encoder, input, coded);
  const memory_run back = run_in_memory(decoder, coded.output, output_limit);
  if (back.failed) fail("decoder rejected the encoder's output");
  same_through_windows(decoder, coded.output, back);
  if (back.output.size() != size || (size != 0 && std::memcmp(back.output.data(), data, size) != 0))
    fail("round trip did not give the input back");
  // Its output is thrown away, so a short limit: a raw input that announces a huge length
  // would otherwise be decoded to the full limit on every run, and the fuzzer would time out.
  run_in_memory(decoder, input, hostile_output_limit);
  const memory_run again = run_in_memory(encoder, input, output_limit);
  if (again.output != coded.output) fail("encoding the same input again gave different bytes");
  return coded;
}

// A decoder whose stream starts with a 4-byte length (least significant byte first) on
// arbitrary bytes: it ends with code 3 at worst, never writes more than the length asks for,
// and refuses a length cut short.
inline void decode_with_length_header(const std::function<void()>& decoder,
                                      const std::uint8_t* data, std::size_t size) {
  const memory_run run = decode_anything(decoder, data, size);
  if (run.failed && run.code != lib_error_code::bad_input) fail("lib_error with another code");
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < 4 && i < size; ++i) length |= std::uint64_t(data[i]) << (8 * i);
  if (run.output.size() > length) fail("more output than the length header");
  if (size < 4 && !run.failed) fail("a cut length header was accepted");
}

}  // namespace fuzz
