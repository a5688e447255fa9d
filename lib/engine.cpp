/*
 * Adapts a caller's memory or callbacks to the engine's source and sink devices, runs one job over
 * them and turns its outcome into a status. method_for checks the raw method and direction numbers
 * and yields the table entry that run_coding_job takes. run_coding_job then chooses one source and
 * one sink, wraps the progress callback and passes all three to run_engine by pointer, so they
 * have to outlive that call. Failures leave through fail, either from an adapter in the middle of
 * the run or from the outcome after it.
 */
#include "lib/engine.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "codec_io/error.h"
#include "codec_io/hooks.h"
#include "frame/engine.h"

namespace tarnel_detail {

namespace {

// The reads the library asks of a read callback, and the writes it gives: 64 KiB at most.
constexpr std::size_t window_size = 64 * 1024;

// A caller's read callback (and its optional rewind and length) as the engine's source.
class callback_source : public source_device {
 public:
  // Asks for the length once, up front. A missing callback or a negative answer leaves the source
  // unsized, while 0 is a known length of an empty source.
  explicit callback_source(const tarnel_stream& stream) : s_(stream) {
    if (s_.length) {
      const std::int64_t length = s_.length(s_.user);
      if (length >= 0) {
        sized_ = true;
        length_ = length;
      }
    }
  }
  bool sized() const noexcept override { return sized_; }
  std::int64_t measure() override { return length_; }
  std::span<const octet> read(octet* buffer, std::size_t want) override {
    // A larger request is cut, not refused: asked for 1 MiB, the callback sees 65536, and the
    // engine gets a short span.
    want = std::min(want, window_size);
    const std::ptrdiff_t answer = s_.read(s_.user, buffer, want);
    // The sign is tested before the cast, since -1 as a size_t is a huge number and would be
    // reported as too many bytes.
    if (answer < 0) fail(TARNEL_READ_FAILED, "the read callback reported a failure");
    if (static_cast<std::size_t>(answer) > want)
      fail(TARNEL_READ_FAILED, "the read callback gave more bytes than it was asked for");
    return {buffer, static_cast<std::size_t>(answer)};
  }
  // A rewind callback alone is not enough: without a known length there is nothing to compare the
  // second pass with.
  bool can_rewind() const noexcept override { return sized_ && s_.rewind; }
  void rewind() override {
    if (!s_.rewind)
      fail(TARNEL_NEEDS_KNOWN_LENGTH,
           "the method starts its source over, and the stream has no rewind callback");
    if (s_.rewind(s_.user) != 0) fail(TARNEL_READ_FAILED, "the rewind callback failed");
    // The length is asked again after the rewind, so a source that grew or shrank between passes
    // ends the job instead of giving output built from two different lengths.
    const std::int64_t again = s_.length ? s_.length(s_.user) : -1;
    if (again != length_)
      fail(TARNEL_READ_FAILED, "the source's length is not the same on the second pass (" +
                                   std::to_string(again) + " bytes, not " +
                                   std::to_string(length_) + ")");
  }
  [[noreturn]] void ended_early(std::int64_t at, std::int64_t length) override {
    fail(TARNEL_READ_FAILED, "the source ended after " + std::to_string(at) +
                                 " bytes, before its length of " + std::to_string(length));
  }

 private:
  // Held by reference: the caller's structure must stay in place for as long as this source is
  // used.
  const tarnel_stream& s_;
  bool sized_ = false;
  std::int64_t length_ = 0;
};

// A caller's write callback as the engine's sink.
class callback_sink : public sink_device {
 public:
  explicit callback_sink(const tarnel_stream& stream) : s_(stream) {}
  std::span<octet> room(octet* buffer, std::size_t size) override {
    // Lends back the front of the engine's own buffer, at most one window of it, so take is handed
    // no more than 64 KiB as long as the engine fills only this room.
    return {buffer, std::min(size, window_size)};
  }
  void take(std::span<const octet> filled) override {
    if (s_.write(s_.user, filled.data(), filled.size()) != 0)
      fail(TARNEL_WRITE_FAILED, "the write callback reported a failure");
  }

 private:
  const tarnel_stream& s_;
};

// The caller's progress callback, which may cancel the job.
class reporter_listener : public progress_listener {
 public:
  explicit reporter_listener(progress_reporter& reporter) : reporter_(reporter) {}
  bool on_progress(std::int64_t read, std::int64_t written, bool final) override {
    return reporter_.report(static_cast<std::uint64_t>(read), static_cast<std::uint64_t>(written),
                            final);
  }

 private:
  progress_reporter& reporter_;
};

// The library's words for a check that failed.
[[noreturn]] void refuse(job_check check, const method_entry* entry, job_direction way,
                         int method, std::int64_t length) {
  // entry is null when the method number matches nothing; only the no_method case, which prints
  // the number, can do without it.
  const std::string text = entry ? entry->text : "";
  // No case needs a break after fail, which does not return. Only ok leaves the switch, and
  // reaching here with it is an internal error.
  switch (check) {
    case job_check::no_method:
      fail(TARNEL_UNKNOWN_METHOD, "there is no method " + std::to_string(method));
    case job_check::heading:
      fail(TARNEL_UNKNOWN_METHOD, "\"" + text + "\" is a heading of the method list, not a method");
    case job_check::irreversible:
      fail(TARNEL_NO_SUCH_DIRECTION, text + " loses information as it encodes, so it has no decoder");
    case job_check::no_routine:
      fail(TARNEL_NO_SUCH_DIRECTION,
           text + " has no " + (way == job_direction::encode ? "encoder" : "decoder"));
    case job_check::needs_known_length:
      fail(TARNEL_NEEDS_KNOWN_LENGTH,
           text +
               " reads its source twice or needs its length first: the stream needs both a "
               "rewind and a length callback, and a length that is known");
    case job_check::source_too_long:
      fail(TARNEL_SOURCE_TOO_LONG, "the source holds " + std::to_string(length) +
                                       " bytes, more than " + text + " can record (at most " +
                                       std::to_string(entry->encode_limit) + ")");
    case job_check::password_needed:
      fail(TARNEL_PASSWORD_NEEDED, text + " needs a password");
    case job_check::ok:
      break;
  }
  fail(TARNEL_INTERNAL_ERROR, "a check failed without a reason");
}

}  // namespace

const method_entry& method_for(int method, int direction) {
  // Tested while still an int: the conversion below would take any value other than TARNEL_ENCODE
  // for decoding.
  if (direction != TARNEL_ENCODE && direction != TARNEL_DECODE)
    fail(TARNEL_BAD_ARGUMENT, "the direction is neither TARNEL_ENCODE nor TARNEL_DECODE");
  const job_direction way =
      direction == TARNEL_ENCODE ? job_direction::encode : job_direction::decode;
  job_check check = job_check::ok;
  const method_entry* entry = check_method(method, way, check);
  // check_method gives null on refusal, so the entry is looked up again for its name. The length
  // is 0 because no source is known yet.
  if (!entry) refuse(check, find_method(method), way, method, 0);
  return *entry;
}

void run_coding_job(const method_entry& entry, job_direction direction, const source_spec& source,
                    const sink_spec& sink, const job_options& options, memory_output* output) {
  prepare_thread();
  // Declared out here, and not inside the branches, so that the device from points to is still
  // alive when run_engine uses it. Just one of the two is filled.
  std::optional<memory_source> from_memory;
  std::optional<callback_source> from_stream;
  source_device* from = nullptr;
  if (source.stream) {
    from = &from_stream.emplace(*source.stream);
  } else {
    from = &from_memory.emplace(
        std::span(static_cast<const std::uint8_t*>(source.data), source.length), window_size);
  }
  std::optional<memory_sink> to_memory;
  std::optional<callback_sink> to_stream;
  sink_device* to = nullptr;
  if (sink.stream)
    to = &to_stream.emplace(*sink.stream);
  else
    to = &to_memory.emplace(window_size, options.output_limit);

  progress_reporter reporter(options.progress, options.progress_user);
  // -1 tells the reporter that the total is unknown.
  reporter.set_total(from->sized() ? from->measure() : -1);
  reporter_listener listener(reporter);

  engine_job job;
  // The index is the entry's distance from the table's start, so entry must be an element of
  // method_table() itself; a copy would give a meaningless number.
  job.method = static_cast<MethodIndex>(&entry - method_table().data());
  job.direction = direction;
  job.password = options.password.c_str();
  job.source = from;
  job.sink = to;
  job.controls.progress = &listener;
  job.controls.threads = options.threads;
  // A stream that cannot tell its length or start over is spooled for the methods that need it.
  job.controls.spool = true;
  // 0 means no limit and leaves dest_limit at its default. Limits above INT64_MAX are clamped, as
  // the signed field would otherwise turn negative.
  if (options.output_limit != 0)
    job.controls.dest_limit = options.output_limit > std::uint64_t(INT64_MAX)
                                  ? INT64_MAX
                                  : static_cast<std::int64_t>(options.output_limit);
  const job_outcome outcome = run_engine(job);
  // Every outcome but done ends in a throw, so the code after the switch runs only for a finished
  // job.
  switch (outcome.result) {
    case job_outcome::kind::done:
      break;
    case job_outcome::kind::refused:
      refuse(outcome.check, &entry, direction, job.method, from->sized() ? from->measure() : 0);
    case job_outcome::kind::stopped:
      fail(TARNEL_CANCELLED, cancelled_detail);
    case job_outcome::kind::limit_passed:
      fail(TARNEL_OUTPUT_LIMIT, "the output would pass its limit of " +
                                    std::to_string(options.output_limit) + " bytes");
    case job_outcome::kind::io_failed:
      // The spool's temporary file: the caller's own callbacks report in their own words.
      fail(TARNEL_READ_FAILED, outcome.message);
    case job_outcome::kind::coding_failed:
      // Only the no_memory exit code counts as lack of memory; any other coding failure is blamed
      // on the input.
      fail(outcome.exit_code == lib_error_code::no_memory ? TARNEL_OUT_OF_MEMORY
                                                          : TARNEL_MALFORMED_INPUT,
           outcome.message);
    default:
      fail(TARNEL_INTERNAL_ERROR, outcome.message);
  }
  // output may be given only with a memory sink, because to_memory is empty when the sink is a
  // stream.
  if (output) {
    output->length = to_memory->size();
    output->data = to_memory->release();
    if (!output->data) throw std::bad_alloc();
  }
}

}  // namespace tarnel_detail
