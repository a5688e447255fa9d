/*
 * Checks a requested method and runs one codec job whose bytes come from memory or callbacks and
 * go to a growing block or a write callback. The codec moves most bytes through the thread's
 * shared window, buffered; when the window runs out, a slot finds the job through current_run,
 * which refills the input or makes room in the output. Those slow steps also report progress, and
 * a failure there is an exception that unwinds through the codec. The order matters: the run is
 * built, its slots are lent, the codec runs, the slots are given back, and then the memory output
 * is taken.
 */
#include "lib/engine.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "codec_io/error.h"
#include "codec_io/hooks.h"

namespace tarnel_detail {

namespace {

// The span the slots lend at a time: a refill or a flush every this many bytes is where the
// job reads the callbacks, reports progress and may be cancelled.
constexpr std::size_t window_size = 64 * 1024;

class coding_run;
// The run on this thread, for the slots (which take no argument).
thread_local coding_run* current_run = nullptr;

// Position and written count are computed from the thread's window and not stored, so they mean
// something only while this run's slots are lent.
class coding_run {
 public:
  coding_run(const source_spec& source, const sink_spec& sink, const job_options& options)
      : progress_(options.progress, options.progress_user),
        output_limit_(options.output_limit),
        stream_in_(source.stream),
        stream_out_(sink.stream) {
    if (stream_in_) {
      // The end mark may stand one past a full window; the extra octet keeps that pointer within
      // the allocation's bounds.
      in_buffer_ = std::make_unique<octet[]>(window_size + 1);
      base_ = in_buffer_.get();
      // A stream without a length callback, or one that answers with a negative length, stays
      // unsized: its end is found by reading.
      sized_ = false;
      if (stream_in_->length) {
        const std::int64_t length = stream_in_->length(stream_in_->user);
        if (length >= 0) {
          sized_ = true;
          length_ = length;
        }
      }
    } else {
      memory_in_ = static_cast<const octet*>(source.data);
      base_ = memory_in_;
      length_ = static_cast<std::int64_t>(source.length);
    }
    if (stream_out_) out_buffer_ = std::make_unique<octet[]>(window_size);
    progress_.set_total(sized_ ? length_ : -1);
  }
  // Frees the block of a run that failed or whose output was not taken; after take_output() the
  // pointer is null and nothing happens.
  ~coding_run() { std::free(out_block_); }

  bool sized() const noexcept { return sized_; }
  std::int64_t length() const noexcept { return length_; }
  bool can_rewind() const noexcept { return !stream_in_ || stream_in_->rewind; }

  // Lends the windows and fills the slots; run() codes, then the windows are taken back.
  void run(const method_entry& entry, job_direction direction, const char* password) {
    if (progress_.report(0, 0, true)) fail(TARNEL_CANCELLED, cancelled_detail);
    // An empty window sends the first read to refill().
    buffered.in_next = buffered.in_end = base_;
    place_end_mark();
    lend_output();
    entry.run(direction, password);
    finish_output();
    // Taken now because the length comes from the window, which slots_lent puts back to its
    // earlier state before take_output() is called.
    out_length_ = stream_out_ ? 0 : static_cast<std::size_t>(out_used_or_zero());
    // The answer is not looked at: the output is already complete.
    progress_.report(static_cast<std::uint64_t>(position()), written(), true);
  }

  // Hands the memory output to the caller, once run() has ended.
  memory_output take_output() {
    memory_output output;
    output.length = out_length_;
    // An empty output still gets a block, so the caller receives a non-null pointer to free.
    output.data = out_block_ ? out_block_ : std::malloc(1);
    if (!output.data) throw std::bad_alloc();
    // Shrinks only when more than a window is spare. 150,000 bytes in a block of 262,144 leave
    // 112,144 spare and are trimmed; 200,000 leave 62,144 and stay. A failed shrink keeps the
    // larger block.
    if (out_block_ && out_capacity_ > output.length + window_size) {
      if (void* smaller = std::realloc(out_block_, output.length ? output.length : 1))
        output.data = smaller;
    }
    out_block_ = nullptr;
    return output;
  }

  // The slots.
  std::uint8_t read_byte() {
    // The end also reads as 0xFF, so a codec that must tell it from a real 0xFF byte has to ask
    // end_of_input().
    if (buffered.in_next < buffered.in_end) return static_cast<std::uint8_t>(*buffered.in_next++);
    if (refill()) return static_cast<std::uint8_t>(*buffered.in_next++);
    return 0xFF;  // past the end, as the file streams give it
  }
  void write_byte(int value) {
    if (buffered.out_next >= buffered.out_limit) make_room();
    *buffered.out_next++ = static_cast<octet>(value & 0xFF);
  }
  void reset_input() {
    if (stream_in_) {
      if (!stream_in_->rewind)
        fail(TARNEL_NEEDS_KNOWN_LENGTH,
             "the method starts its source over, and the stream has no "
             "rewind callback");
      if (stream_in_->rewind(stream_in_->user) != 0)
        fail(TARNEL_READ_FAILED, "the rewind callback failed");
      // A length that changed between passes would let the codec work from two different sources,
      // so the job ends instead.
      if (sized_) {
        const std::int64_t again = stream_in_->length ? stream_in_->length(stream_in_->user) : -1;
        if (again != length_)
          fail(TARNEL_READ_FAILED, "the source's length is not the same on the second pass (" +
                                       std::to_string(again) + " bytes, not " +
                                       std::to_string(length_) + ")");
      }
      ended_ = false;
      // An unsized source's length was set when its end was met; the new pass has to find that end
      // again.
      if (!sized_) length_ = 0;
      base_ = in_buffer_.get();
    } else {
      base_ = memory_in_;
    }
    base_offset_ = 0;
    buffered.in_next = buffered.in_end = base_;
    place_end_mark();
  }
  // For an unsized stream this is 0 until the end has been read, which is why run_coding_job
  // refuses such a source to methods that need the length.
  std::int64_t input_size() const noexcept { return length_; }
  int end_of_input() {
    // With 100,000 bytes, the first window holds 65,536 and its mark stands at 65,537, so a codec
    // at the window's end is told there is more without a read. The second window holds 34,464
    // with the mark at its end, and there the position equals the length.
    if (buffered.in_next < buffered.in_end_mark) return 0;
    if (sized_) return position() >= length_ ? 1 : 0;
    if (buffered.in_next < buffered.in_end) return 0;
    // An unsized stream can tell its end only by reading on, so this question may call the read
    // callback and may throw. No unread byte is lost, since the window is used up.
    return refill() ? 0 : 1;
  }

 private:
  std::int64_t position() const noexcept { return base_offset_ + (buffered.in_next - base_); }
  std::uint64_t written() const noexcept {
    return out_flushed_ + static_cast<std::uint64_t>(buffered.out_next - out_window_start());
  }
  std::uint64_t out_used() const noexcept {
    return static_cast<std::uint64_t>(buffered.out_next - reinterpret_cast<octet*>(out_block_));
  }
  octet* out_window_start() const noexcept {
    return stream_out_ ? out_buffer_.get() : reinterpret_cast<octet*>(out_block_);
  }

  // Where the position reaches the source's length, within one past the window's end (so that
  // a window that ends before the length does not look like the end).
  void place_end_mark() noexcept {
    if (!sized_) {
      buffered.in_end_mark = buffered.in_end;
      return;
    }
    const std::int64_t in_window = buffered.in_end - base_;
    const std::int64_t at = std::clamp<std::int64_t>(length_ - base_offset_, 0, in_window + 1);
    buffered.in_end_mark = base_ + at;
  }

  // The next window of the source; false at its end (the position then stays where it is).
  bool refill() {
    const std::int64_t at = position();
    if (sized_ && at >= length_) return false;
    // Once the read callback has answered zero it is not called again, unless the source is
    // rewound.
    if (ended_) return false;
    base_offset_ = at;
    std::size_t got = 0;
    if (!stream_in_) {
      // Memory is lent in place without copying, yet still in window-sized pieces so that tick()
      // runs along the way.
      got = static_cast<std::size_t>(std::min<std::int64_t>(length_ - at, window_size));
      base_ = memory_in_ + at;
    } else {
      // A source of known length is not read past it.
      std::size_t want = window_size;
      if (sized_) want = static_cast<std::size_t>(std::min<std::int64_t>(length_ - at, want));
      // A short answer is accepted and makes a smaller window; only zero is taken as the end.
      const std::ptrdiff_t answer = stream_in_->read(stream_in_->user, in_buffer_.get(), want);
      if (answer < 0) fail(TARNEL_READ_FAILED, "the read callback reported a failure");
      if (static_cast<std::size_t>(answer) > want)
        fail(TARNEL_READ_FAILED, "the read callback gave more bytes than it was asked for");
      got = static_cast<std::size_t>(answer);
      base_ = in_buffer_.get();
      if (got == 0 && sized_)
        fail(TARNEL_READ_FAILED, "the source ended after " + std::to_string(at) +
                                     " bytes, before its length of " + std::to_string(length_));
      if (got == 0) {
        ended_ = true;
        length_ = at;
      }
    }
    buffered.in_next = base_;
    buffered.in_end = base_ + got;
    // The mark is worked out from in_end and tick() from in_next, so the window must be set before
    // both.
    place_end_mark();
    tick();
    return got > 0;
  }

  void lend_output() {
    if (stream_out_) {
      buffered.out_next = out_buffer_.get();
      buffered.out_limit = out_buffer_.get() + clamp_to_limit(window_size);
      return;
    }
    // With null pointers the first write goes to make_room(), which allocates; a job that writes
    // nothing allocates nothing here.
    buffered.out_next = buffered.out_limit = nullptr;
  }

  // How much of a window of want bytes the output limit leaves room for.
  std::size_t clamp_to_limit(std::size_t want) const noexcept {
    // A limit of 0 means none. With a limit of 100,000 and 65,536 bytes flushed, the next window
    // is cut to 34,464.
    if (output_limit_ == 0) return want;
    const std::uint64_t total = stream_out_ ? out_flushed_ : out_used_or_zero();
    const std::uint64_t room = output_limit_ > total ? output_limit_ - total : 0;
    return room < want ? static_cast<std::size_t>(room) : want;
  }
  std::uint64_t out_used_or_zero() const noexcept { return out_block_ ? out_used() : 0; }

  [[noreturn]] void limit_passed() {
    fail(TARNEL_OUTPUT_LIMIT,
         "the output would pass its limit of " + std::to_string(output_limit_) + " bytes");
  }

  // The window is full: the next one, flushing or growing first.
  void make_room() {
    if (stream_out_) {
      // Flushing comes first because the room left is counted from the flushed bytes. The callback
      // has therefore received everything up to the limit when the job fails for passing it.
      flush();
      const std::size_t room = clamp_to_limit(window_size);
      if (room == 0) limit_passed();
      buffered.out_next = out_buffer_.get();
      buffered.out_limit = out_buffer_.get() + room;
    } else {
      const std::uint64_t used = out_used_or_zero();
      // Reached only when another byte is waiting, so an output of exactly the limit succeeds.
      if (output_limit_ != 0 && used >= output_limit_) limit_passed();
      if (!out_block_ || used >= out_capacity_) grow(used);
      octet* start = reinterpret_cast<octet*>(out_block_);
      // grow() may have moved the block, and clamp_to_limit() below measures the used bytes from
      // out_next, so the pointer must be set on the new block first.
      buffered.out_next = start + used;
      const std::size_t room = std::min<std::size_t>(out_capacity_ - used, window_size);
      buffered.out_limit = start + used + clamp_to_limit(room);
    }
    tick();
  }

  // Doubles until the block exceeds used, then cuts it to the limit: with 65,536 used and a limit
  // of 100,000, 131,072 becomes 100,000. Room for a byte remains, because make_room() has checked
  // that used is below the limit.
  void grow(std::uint64_t used) {
    std::size_t capacity = out_capacity_ ? out_capacity_ : window_size;
    while (capacity <= used) {
      if (capacity > SIZE_MAX / 2) throw std::bad_alloc();
      capacity *= 2;
    }
    if (output_limit_ != 0 && capacity > output_limit_)
      capacity = static_cast<std::size_t>(output_limit_);
    // Kept in a separate pointer: when realloc fails the old block still exists, and the
    // destructor must be able to free it.
    void* larger = std::realloc(out_block_, capacity);
    if (!larger) throw std::bad_alloc();
    out_block_ = larger;
    out_capacity_ = capacity;
  }

  void flush() {
    octet* start = out_buffer_.get();
    const std::size_t count = static_cast<std::size_t>(buffered.out_next - start);
    buffered.out_next = start;
    if (count == 0) return;
    if (stream_out_->write(stream_out_->user, start, count) != 0)
      fail(TARNEL_WRITE_FAILED, "the write callback reported a failure");
    // Counted only after the callback has accepted the bytes.
    out_flushed_ += count;
  }

  void finish_output() {
    if (stream_out_) flush();
  }

  // Turns a cancel into an exception, so the codec needs no check of its own.
  void tick() {
    if (progress_.report(static_cast<std::uint64_t>(position()), written(), false))
      fail(TARNEL_CANCELLED, cancelled_detail);
  }

  progress_reporter progress_;
  std::uint64_t output_limit_;

  // The source: the window [base_, in_end) starts at source byte base_offset_.
  const tarnel_stream* stream_in_;
  const octet* memory_in_ = nullptr;
  std::unique_ptr<octet[]> in_buffer_;
  const octet* base_ = nullptr;
  std::int64_t base_offset_ = 0;
  std::int64_t length_ = 0;  // for a source of unknown length, known once it has ended
  bool sized_ = true;
  bool ended_ = false;

  // The output: a growing block, or a buffer that the write callback empties.
  const tarnel_stream* stream_out_;
  std::unique_ptr<octet[]> out_buffer_;
  std::uint64_t out_flushed_ = 0;
  void* out_block_ = nullptr;
  std::size_t out_capacity_ = 0;
  std::size_t out_length_ = 0;  // the memory output's length once the run has ended
};

// These plain functions fit the argument-free slots and rely on current_run being set, which
// slots_lent ensures while the codec runs.
std::uint8_t run_read_byte() {
  return current_run->read_byte();
}
void run_write_byte(int value) {
  current_run->write_byte(value);
}
void run_reset_input() {
  current_run->reset_input();
}
std::int64_t run_input_size() {
  return current_run->input_size();
}
int run_end_of_input() {
  return current_run->end_of_input();
}

// The thread's slots, window and run as they were before this job, put back however it ends.
class slots_lent {
 public:
  // Jobs can nest: when a callback of one job starts another, run_ holds the outer run, and the
  // destructor makes it current again.
  explicit slots_lent(coding_run& run) noexcept : run_(current_run) {
    current_run = &run;
    buffered = stream_window{};
    hooks = hook_slots{run_read_byte, run_write_byte, run_reset_input, run_input_size,
                       run_end_of_input};
  }
  ~slots_lent() { current_run = run_; }
  slots_lent(const slots_lent&) = delete;
  slots_lent& operator=(const slots_lent&) = delete;

 private:
  hooks_kept kept_;  // saved before the constructor fills the slots, put back last
  coding_run* run_;
};

}  // namespace

const method_entry& method_for(int method, int direction) {
  if (direction != TARNEL_ENCODE && direction != TARNEL_DECODE)
    fail(TARNEL_BAD_ARGUMENT, "the direction is neither TARNEL_ENCODE nor TARNEL_DECODE");
  const method_entry* entry = find_method(method);
  if (!entry) fail(TARNEL_UNKNOWN_METHOD, "there is no method " + std::to_string(method));
  if (entry->is_heading())
    fail(TARNEL_UNKNOWN_METHOD,
         std::string("\"") + entry->text + "\" is a heading of the method list, not a method");
  // Only two values can arrive here, so anything other than encode is decode.
  const job_direction way =
      direction == TARNEL_ENCODE ? job_direction::encode : job_direction::decode;
  if (!entry->can(way)) {
    if (way == job_direction::decode && entry->no_decoder_reason == missing_decoder::irreversible)
      fail(TARNEL_NO_SUCH_DIRECTION,
           std::string(entry->text) + " loses information as it encodes, so it has no decoder");
    fail(TARNEL_NO_SUCH_DIRECTION, std::string(entry->text) + " has no " +
                                       (way == job_direction::encode ? "encoder" : "decoder"));
  }
  return *entry;
}

void run_coding_job(const method_entry& entry, job_direction direction, const source_spec& source,
                    const sink_spec& sink, const job_options& options, memory_output* output) {
  prepare_thread();
  take_memory_cushion();

  coding_run run(source, sink, options);
  // Refused before the codec starts, so no source byte is consumed and no output written.
  if (entry.needs_file(direction) && !(run.sized() && run.can_rewind()))
    fail(TARNEL_NEEDS_KNOWN_LENGTH,
         std::string(entry.text) +
             " reads its source twice or needs its length first: the stream needs both a "
             "rewind and a length callback, and a length that is known");
  // An unsized stream passes this check, since its length is not yet known.
  if (direction == job_direction::encode && entry.encode_limit != 0 && run.sized() &&
      static_cast<std::uint64_t>(run.length()) > entry.encode_limit)
    fail(TARNEL_SOURCE_TOO_LONG, "the source holds " + std::to_string(run.length()) +
                                     " bytes, more than " + entry.text + " can record (at most " +
                                     std::to_string(entry.encode_limit) + ")");
  // A source known to be empty is excused from the password; an unsized stream is not, even if it
  // later proves empty.
  const bool empty_source = run.sized() && run.length() == 0;
  if (entry.needs_password() && options.password.empty() && !empty_source)
    fail(TARNEL_PASSWORD_NEEDED, std::string(entry.text) + " needs a password");

  coding_threads_scope threads(options.threads);
  {
    // The run is declared outside this block and so outlives the slots that point to it.
    slots_lent lent(run);
    run.run(entry, direction, options.password.c_str());
  }
  // Without an output to fill, a memory block stays with the run and is freed with it.
  if (output) *output = run.take_output();
}

}  // namespace tarnel_detail
