#include "files/identify.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>
#include <tuple>

#include "codec_io/error.h"
#include "codecs/statistical/huffman.h"
#include "files/cores.h"
#include "files/seal.h"
#include "frame/engine.h"

namespace {

// The caller's sink as the engine's: it takes each block as it goes out, and may end the run.
class forwarding_sink : public sink_device {
 public:
  explicit forwarding_sink(const std::function<bool(std::span<const std::uint8_t>)>& sink)
      : sink_(sink) {}
  void take(std::span<const octet> filled) override {
    if (!sink_({reinterpret_cast<const std::uint8_t*>(filled.data()), filled.size()})) {
      declined_ = true;
      throw job_stopped{};
    }
  }
  bool declined() const noexcept { return declined_; }

 private:
  const std::function<bool(std::span<const std::uint8_t>)>& sink_;
  bool declined_ = false;
};

// The time bound, looked at as every buffer goes by: a decoder caught in a loop still reads
// or writes, so it is ended within its bound.
class deadline_listener : public progress_listener {
 public:
  explicit deadline_listener(double seconds)
      : bounded_(seconds > 0),
        deadline_(std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(seconds))) {}
  bool on_progress(std::int64_t, std::int64_t, bool) override {
    return bounded_ && std::chrono::steady_clock::now() > deadline_;
  }

 private:
  bool bounded_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

bounded_run run_method_bounded(MethodIndex method, job_direction direction,
                               std::span<const std::uint8_t> input, const std::string& password,
                               const run_bounds& bounds,
                               const std::function<bool(std::span<const std::uint8_t>)>& sink) {
  bounded_run result;
  const method_entry* entry = find_method(method);
  if (!entry || !entry->can(direction)) {
    result.how = bounded_run::end::malformed;
    result.reason = "the method has no routine for it";
    return result;
  }
  // The Huffman encoder's trace lines are not part of its output: dropped here, and so are
  // the codecs' reports.
  huffman_thread_trace no_trace(nullptr);
  const bool echo = lib_error_echo();
  set_lib_error_echo(false);
  memory_source from(input);
  forwarding_sink to(sink);
  deadline_listener deadline(bounds.seconds);
  engine_job job;
  job.method = method;
  job.direction = direction;
  job.password = password.c_str();
  job.source = &from;
  job.sink = &to;
  job.controls.stop = bounds.stop;
  job.controls.progress = &deadline;
  job.controls.dest_limit = static_cast<std::int64_t>(
      std::min<std::uint64_t>(bounds.output_limit, std::uint64_t(INT64_MAX)));
  const job_outcome outcome = run_engine(job);
  set_lib_error_echo(echo);

  result.consumed = static_cast<std::uint64_t>(outcome.reads - outcome.reads_past_end);
  result.reads_past_end = static_cast<std::uint64_t>(outcome.reads_past_end);
  result.passes = outcome.resets + 1;
  result.output_bytes = static_cast<std::uint64_t>(outcome.writes);
  switch (outcome.result) {
    case job_outcome::kind::done:
      result.how = bounded_run::end::done;
      break;
    case job_outcome::kind::coding_failed:
      result.how = outcome.exit_code == lib_error_code::no_memory ? bounded_run::end::no_memory
                                                                  : bounded_run::end::malformed;
      result.reason = outcome.detail;
      break;
    case job_outcome::kind::limit_passed:
      result.how = bounded_run::end::output_bound;
      break;
    case job_outcome::kind::stopped:
      result.how = outcome.stopped_by_listener && !to.declined() ? bounded_run::end::time_bound
                                                                 : bounded_run::end::stopped;
      break;
    default:
      result.how = bounded_run::end::malformed;
      result.reason = outcome.message;
      break;
  }
  return result;
}

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() &&
         std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

}  // namespace

std::string content_kind(std::span<const std::uint8_t> head) {
  using namespace std::string_view_literals;
  struct magic {
    std::string_view bytes;
    std::size_t at;
    const char* kind;
  };
  static const magic magics[] = {
      {"\x89PNG\r\n\x1a\n"sv, 0, "PNG image"},
      {"\xff\xd8\xff"sv, 0, "JPEG image"},
      {"GIF8"sv, 0, "GIF image"},
      {"%PDF-"sv, 0, "PDF document"},
      {"PK\x03\x04"sv, 0, "ZIP archive"},
      {"\x1f\x8b"sv, 0, "gzip data"},
      {"\x28\xb5\x2f\xfd"sv, 0, "zstd data"},
      {"\xfd"
       "7zXZ\x00"sv,
       0, "xz data"},
      {"BZh"sv, 0, "bzip2 data"},
      {"\x7f"
       "ELF"sv,
       0, "ELF executable"},
      {"ustar"sv, 257, "tar archive"},
      {"\x89ZVK"sv, 0, "sealed Zorvak file"},
  };
  for (const magic& m : magics)
    if (starts_with(head, m.bytes, m.at)) return m.kind;
  if (head.empty()) return "empty";
  // Text: no control characters but the usual white space, and bytes above 127 only in
  // well-formed UTF-8 sequences (a sequence cut at the end of the sample counts).
  std::size_t bad = 0;
  for (std::size_t i = 0; i < head.size(); ++i) {
    const std::uint8_t c = head[i];
    if (c >= 0x20 && c < 0x7f) continue;
    if (c == '\n' || c == '\r' || c == '\t' || c == '\f') continue;
    if (c >= 0xc2 && c <= 0xf4) {
      const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
      std::size_t j = 1;
      while (j < length && i + j < head.size() && (head[i + j] & 0xc0) == 0x80) ++j;
      if (j == length || i + j == head.size()) {
        i += j - 1;
        continue;
      }
    }
    ++bad;
  }
  return bad * 200 <= head.size() ? "text" : "binary";
}

namespace {

// Methods whose decoder turns any input into output of the same length and back: a clean
// decode and a faithful re-encoding say nothing about them, only what the output looks like.
bool decodes_anything(const method_entry& entry) {
  const std::string_view alias = entry.alias;
  return alias == "invert" || alias == "xor" || alias == "addsub";
}

constexpr std::size_t content_sample = 64 * 1024;

// The order-0 entropy of bytes (bits a byte) and their most frequent value with its share.
struct byte_profile {
  double entropy = 0;
  int most_frequent = -1;
  double share = 0;
};
byte_profile profile_of(std::span<const std::uint8_t> bytes) {
  byte_profile profile;
  if (bytes.empty()) return profile;
  std::uint64_t counts[256] = {};
  for (const std::uint8_t b : bytes) ++counts[b];
  const double total = static_cast<double>(bytes.size());
  std::uint64_t top = 0;
  for (int v = 0; v < 256; ++v) {
    if (counts[v] == 0) continue;
    const double p = static_cast<double>(counts[v]) / total;
    profile.entropy -= p * std::log2(p);
    if (counts[v] > top) {
      top = counts[v];
      profile.most_frequent = v;
    }
  }
  profile.share = static_cast<double>(top) / total;
  return profile;
}
// Decoded output kept for re-encoding; a longer one is judged without it.
constexpr std::uint64_t kept_for_re_encoding = 16u << 20;

identify_candidate try_method(MethodIndex method, std::span<const std::uint8_t> bytes, bool whole,
                              const std::string& password, const std::atomic<bool>* stop) {
  identify_candidate c;
  c.method = method;
  const method_entry& entry = method_table()[method];
  if (entry.needs_password() && password.empty()) return c;
  c.tried = true;
  c.declared = declared_length(method, bytes.first(std::min(bytes.size(), declared_length_bytes)));
  if (c.declared > static_cast<std::int64_t>(identify_output_limit)) {
    c.how = bounded_run::end::output_bound;
    c.reason = "its header declares " + std::to_string(c.declared) + " bytes";
    return c;
  }
  std::vector<std::uint8_t> decoded;
  bool kept_whole = true;
  run_bounds bounds{identify_output_limit, identify_seconds, stop};
  const bounded_run run =
      run_method_bounded(method, job_direction::decode, bytes, password, bounds,
                         [&](std::span<const std::uint8_t> block) {
                           if (decoded.size() + block.size() <= kept_for_re_encoding)
                             decoded.insert(decoded.end(), block.begin(), block.end());
                           else
                             kept_whole = false;
                           return true;
                         });
  c.how = run.how;
  c.reason = run.reason;
  c.decoded = run.output_bytes;
  if (run.how != bounded_run::end::done) return c;
  c.ended_at_end = whole && run.consumed == bytes.size() && run.reads_past_end == 0;
  c.content = content_kind(std::span(decoded).first(std::min(decoded.size(), content_sample)));
  // Encoding what was decoded must give the file back byte for byte: each block the encoder
  // writes is compared as it comes, and the first difference ends it.
  if (whole && kept_whole) {
    std::size_t matched = 0;
    run_bounds again{bytes.size() + 1, identify_seconds, stop};
    const bounded_run encoded = run_method_bounded(
        method, job_direction::encode, decoded, password, again,
        [&](std::span<const std::uint8_t> block) {
          if (matched + block.size() > bytes.size() ||
              std::memcmp(block.data(), bytes.data() + matched, block.size()) != 0)
            return false;
          matched += block.size();
          return true;
        });
    c.re_encoded = true;
    c.re_encodes = encoded.how == bounded_run::end::done && matched == bytes.size();
  }

  const bool anything = decodes_anything(entry);
  const std::string input_kind = content_kind(bytes.first(std::min(bytes.size(), content_sample)));
  // Output of the kind the input already was tells nothing of a method having been at work.
  const bool telling_content =
      c.content != "binary" && c.content != "empty" && c.content != input_kind;
  int score = 5;
  if (!anything) {
    if (c.re_encodes) score += 45;
    if (c.ended_at_end) score += 10;
    if (c.declared >= 0 && static_cast<std::uint64_t>(c.declared) == c.decoded) score += 5;
    if (telling_content) score += 35;
  } else {
    // A cipher's decoder takes any input and re-encodes it faithfully: only the output can
    // speak for it. Besides text or a known type, binary data that is more regular than the
    // input (fewer bits a byte), or whose most frequent byte is zero where the input's was
    // not, as in most binary files (not for an input of text, whose spaces a key may turn
    // into zeros).
    const byte_profile in = profile_of(bytes), out = profile_of(decoded);
    c.more_regular = in.entropy - out.entropy >= 0.5;
    c.zero_rich = out.most_frequent == 0 && out.share >= 0.05 && in.most_frequent != 0 &&
                  input_kind != "text";
    if (telling_content)
      score += 60;
    else if (c.more_regular || c.zero_rich)
      score += c.more_regular && c.zero_rich ? 60 : 45;
  }
  // Decoding to the input unchanged is what a method does with data it cannot improve; it
  // is no sign that the method made the file.
  if (decoded.size() == bytes.size() && std::equal(decoded.begin(), decoded.end(), bytes.begin()))
    score = std::min(score, 20);
  c.score = std::min(score, 100);
  return c;
}

// Ties go first to a method whose decoder refuses most inputs (a clean decode means more), then
// to the earlier in the list.
bool ranks_before(const identify_candidate& a, const identify_candidate& b) {
  const auto key = [](const identify_candidate& c) {
    const bool clean = c.tried && c.how == bounded_run::end::done;
    return std::make_tuple(clean     ? 0
                           : c.tried ? 1
                                     : 2,
                           -c.score, decodes_anything(method_table()[c.method]) ? 1 : 0, c.method);
  };
  return key(a) < key(b);
}

}  // namespace

identify_result identify_bytes(std::span<const std::uint8_t> bytes, bool whole,
                               const std::string& password, const std::atomic<bool>* stop) {
  identify_result result;
  result.size = bytes.size();
  result.whole = whole;
  result.kind = content_kind(bytes.first(std::min(bytes.size(), content_sample)));
  if (has_seal_magic(bytes)) {
    std::string error;
    if (const auto header = read_seal_header(bytes, error); header) {
      result.sealed_method = method_table()[header->method].text;
      return result;
    }
  }
  std::vector<MethodIndex> methods;
  for (MethodIndex i = 0; i < method_count(); ++i)
    if (!method_table()[i].is_heading() && method_table()[i].can(job_direction::decode))
      methods.push_back(i);
  result.candidates.resize(methods.size());
  // The decoders run side by side, each on a thread of its own with its own hooks.
  const std::size_t threads =
      std::max<std::size_t>(1, std::min<std::size_t>(methods.size(), usable_cores()));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < methods.size();)
      result.candidates[i] = try_method(methods[i], bytes, whole, password, stop);
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  std::stable_sort(result.candidates.begin(), result.candidates.end(), ranks_before);
  if (!result.candidates.empty() && result.candidates[0].score >= identify_plausible)
    result.verdict = 0;
  return result;
}
