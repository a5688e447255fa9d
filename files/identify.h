// Which method made a file that carries no sealed header: every decoder is tried on the file's
// bytes, each bounded in time and output, and the methods that decode it cleanly are ranked by
// the evidence, best first. Nothing is written anywhere. Both faces can show the result; the
// command line's `identify` does.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/methods.h"

// The bounds of one routine's run over bytes in memory.
struct run_bounds {
  std::uint64_t output_limit = 0;  // the most bytes it may write
  double seconds = 0;              // the longest it may take (0: no limit)
  const std::atomic<bool>* stop = nullptr;
};

struct bounded_run {
  enum class end {
    done,          // the routine ran to its end
    malformed,     // the decoder reported malformed input
    no_memory,     // the routine ran out of memory
    output_bound,  // it would have written more than output_limit
    time_bound,    // it ran longer than the seconds allowed
    stopped,       // the stop flag was set, or the sink refused a block
  };
  end how = end::done;
  std::string reason;                // a failure's reason, from the codec's report
  std::uint64_t output_bytes = 0;    // written, up to the bound
  std::uint64_t consumed = 0;        // input bytes read in the last pass over the input
  std::uint64_t reads_past_end = 0;  // reads after the last input byte
  int passes = 1;                    // passes over the input (an encoder may read it twice)
};

// Runs the method's routine for the direction over input, in memory, on the calling thread;
// what it writes goes to sink in blocks (sink returns false to stop the run). The one place
// where identification reaches the coding engine.
bounded_run run_method_bounded(MethodIndex method, job_direction direction,
                               std::span<const std::uint8_t> input, const std::string& password,
                               const run_bounds& bounds,
                               const std::function<bool(std::span<const std::uint8_t>)>& sink);

// What one method's decoder made of the file.
struct identify_candidate {
  MethodIndex method = -1;
  bounded_run::end how = bounded_run::end::done;
  bool tried = false;          // false: it needs a password and none was given
  std::string reason;          // why the decode failed, where it did
  std::uint64_t decoded = 0;   // bytes it decoded to
  std::int64_t declared = -1;  // the length its header declares, or -1 (no such header)
  bool ended_at_end = false;   // it read the input exactly to its end and no further
  bool re_encoded = false;     // what it decoded was encoded again (not when too long)
  bool re_encodes = false;     // and that gave the file byte for byte
  std::string content;         // "text", a known file type ("PNG image"), or "binary"
  // For the ciphers, whose decoders take anything: the output has fewer bits a byte than the
  // input, and its most frequent byte is zero where the input's is not.
  bool more_regular = false;
  bool zero_rich = false;
  int score = 0;  // 0 to 100: how plausible it is that this method made the file
};

struct identify_result {
  std::uint64_t size = 0;     // the file's bytes (those tried: at most identify_input_limit)
  bool whole = true;          // the whole file was tried
  std::string sealed_method;  // the file is sealed: its header names this method
  std::string kind;           // what the file itself looks like (content_kind)
  std::vector<identify_candidate> candidates;  // best first; untried and failed ones last
  // The best candidate when its score reaches identify_plausible; none otherwise.
  std::optional<std::size_t> verdict;
};

inline constexpr std::uint64_t identify_input_limit = 16u << 20;   // bytes of the file tried
inline constexpr std::uint64_t identify_output_limit = 64u << 20;  // bytes each decoder may write
inline constexpr double identify_seconds = 3.0;                    // each decoder's time, and
                                                                   // again its re-encoding's
inline constexpr int identify_plausible = 50;

// Tries every decoder on the bytes, side by side on threads; password serves Add/Sub and XOR
// (empty: they are not tried). stop ends every run at its next block.
identify_result identify_bytes(std::span<const std::uint8_t> bytes, bool whole,
                               const std::string& password, const std::atomic<bool>* stop);

// What the bytes look like: "text", a known file type, or "binary".
std::string content_kind(std::span<const std::uint8_t> head);
