// What the tests share: temporary directories, files as bytes, the command line run as a
// process, codecs run in memory, and the round-trip corpus.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codec_io/processor.h"
#include "codecs/methods.h"
#include "frame/headless_services.h"
#include "frame/job.h"
#include "testing/memory_hooks.h"

using bytes = std::vector<std::uint8_t>;

bytes to_bytes(std::string_view text);
std::string to_text(const bytes& data);
// "61 FF FC" for {0x61, 0xFF, 0xFC}: readable expectations in failure messages.
std::string hex_of(const bytes& data);
bytes from_hex(std::string_view hex);

// Small sources built by rule: text repeated, one value repeated, values counting up (mod 256)
// from first, and two sources one after the other.
bytes repeated(std::string_view text, std::size_t times);
bytes repeat(std::size_t count, std::uint8_t value);
bytes counting(int first, int count);
bytes operator+(bytes a, const bytes& b);

// A directory of its own under the system's temporary directory, removed at the end.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::filesystem::path path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void write_file(const std::string& path, const bytes& data);
bytes read_file(const std::string& path);

struct process_result {
  int exit_code = -1;
  std::string out;
  std::string err;
};
// Runs zorvak-cli with these arguments, extra environment entries and standard input.
process_result run_cli(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env = {},
                       const std::string& input = {});
// The same for another program (the tests' build of zorvak-cli, the dialog).
process_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {},
                           const std::string& input = {});

// The method's routine for a direction run in memory (lib_error's report not echoed).
memory_run code_in_memory(MethodIndex method, job_direction direction, const bytes& input,
                          const std::string& password = "key",
                          std::size_t output_limit = std::size_t(1) << 30);

// The same with the hooks lending windows of that many bytes (see run_in_memory_windowed).
memory_run code_in_memory_windowed(MethodIndex method, job_direction direction, const bytes& input,
                                   std::size_t window, const std::string& password = "key",
                                   std::size_t output_limit = std::size_t(1) << 30);

struct corpus_case {
  std::string name;
  bytes data;
};
// Empty, one byte, text, binary, random, long runs, every byte value, and sizes around the
// usual limits (255, 256, 16384, 65536 and beyond).
std::vector<corpus_case> round_trip_corpus();

// A job on files whose display targets are the headless window's labels and bar.
CodingJob file_job(headless_services& window, MethodIndex method, const std::string& source,
                   const std::string& dest, const std::string& password = "key");

// While it lives: lib_error writes no report and Huffman's trace lines are dropped, so that
// tests of failures and of every method stay quiet.
class quiet_coding {
 public:
  quiet_coding();
  ~quiet_coding();
  quiet_coding(const quiet_coding&) = delete;
  quiet_coding& operator=(const quiet_coding&) = delete;
};

// While it lives: the vector paths use no processor feature outside mask (codec_io/processor.h).
class processor_features_limited {
 public:
  explicit processor_features_limited(unsigned mask) { limit_processor_features(mask); }
  ~processor_features_limited() { limit_processor_features(all_processor_features); }
  processor_features_limited(const processor_features_limited&) = delete;
  processor_features_limited& operator=(const processor_features_limited&) = delete;
};

// The sets of features under which the vector paths are tested: whatever the processor has, the
// x86-64 base (SSE2 alone) and none at all (the portable forms, as on other processors).
struct feature_set {
  const char* name;
  unsigned mask;
};
inline constexpr feature_set feature_sets[] = {
    {"every feature", all_processor_features},
    {"SSE2 alone", feature_sse2},
    {"portable", 0},
};
