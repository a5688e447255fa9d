// The five routines through which every codec reads its source and writes its destination.
// A codec never opens, positions or closes a file: it calls these wrappers, which go through
// the hook slots that the job frame (or a test, or a fuzz target) fills before each job.
// Until someone fills them, the slots give an empty input and drop what is written.
//
// The slots and the window below belong to the thread: a job fills them on the thread it runs
// on, so jobs on other threads have slots and windows of their own.
//
//   read_byte()      the next source byte; past the end 0xFF, still counted
//   write_byte(v)    writes the low 8 bits of v
//   reset_input()    starts the source over at its first byte
//   input_size()     the source length in bytes
//   end_of_input()   1 once every source byte has been read, else 0
#pragma once

#include <cstdint>

struct hook_slots {
  std::uint8_t (*read_byte)();
  void (*write_byte)(int value);
  void (*reset_input)();
  std::int64_t (*input_size)();
  int (*end_of_input)();
};

// Constant-initialised (constinit), so that a codec's every use of a slot or of the window is
// a plain thread-local access, with no call to see whether the thread has set them up yet.
extern thread_local constinit hook_slots hooks;

// The buffers behind the slots, as the wrappers below see them: whoever fills the slots may
// also lend the wrappers a window onto its source and destination buffers. A byte already in
// the source window is taken, and a byte that fits into the destination window is stored,
// right here; everything else (a refill, a flush, the end of the input) goes through the
// slots. Where no window is lent it is empty and every call reaches its slot.
//
// The buffers hold octets, not chars: a store into the destination buffer then cannot be
// taken by the compiler for a store into the window's own pointers, so a codec's loop keeps
// them in registers instead of reloading them after every byte.
enum class octet : std::uint8_t {};
struct stream_window {
  const octet* in_next = nullptr;
  const octet* in_end = nullptr;
  // Before this point the source has not reached its measured length.
  const octet* in_end_mark = nullptr;
  octet* out_next = nullptr;
  octet* out_limit = nullptr;
};
extern thread_local constinit stream_window buffered;

// The thread's slots and window as they were when it was made, put back when it goes: a job
// started from inside another job's callback leaves the outer job's hooks as they were.
class hooks_kept {
 public:
  hooks_kept() noexcept : slots_(hooks), window_(buffered) {}
  ~hooks_kept() {
    hooks = slots_;
    buffered = window_;
  }
  hooks_kept(const hooks_kept&) = delete;
  hooks_kept& operator=(const hooks_kept&) = delete;

 private:
  hook_slots slots_;
  stream_window window_;
};

inline std::uint8_t read_byte() {
  if (buffered.in_next < buffered.in_end) return static_cast<std::uint8_t>(*buffered.in_next++);
  return hooks.read_byte();
}
inline void write_byte(int value) {
  if (buffered.out_next < buffered.out_limit) {
    *buffered.out_next++ = static_cast<octet>(value);
    return;
  }
  hooks.write_byte(value);
}
inline void reset_input() {
  hooks.reset_input();
}
inline std::int64_t input_size() {
  return hooks.input_size();
}
inline int end_of_input() {
  return buffered.in_next < buffered.in_end_mark ? 0 : hooks.end_of_input();
}

// The same three calls for a codec's innermost loop, with the stream window held in the
// cursor (and so in registers) instead of in memory: a byte taken or stored is then a compare
// and a move, with no round trip through memory between one byte and the next. The window is
// handed back before every call into a hook slot and taken again after it, and handed back
// when the cursor goes out of scope, also when the codec leaves through lib_error. Between
// creating a cursor and its end, the codec must use only the cursor.
struct slot_result {
  stream_window window;
  int value;
};
// The slots as a cursor calls them: the window goes back to memory, the slot runs, and the
// window comes back as the slot left it.
slot_result read_byte_through_slot(stream_window window);
slot_result write_byte_through_slot(stream_window window, int value);
slot_result end_of_input_through_slot(stream_window window);

class hook_cursor {
 public:
  hook_cursor() noexcept : w_(buffered) {}
  ~hook_cursor() {
    // An exception from a slot leaves the window as the slot left it.
    if (!in_slot_) buffered = w_;
  }
  hook_cursor(const hook_cursor&) = delete;
  hook_cursor& operator=(const hook_cursor&) = delete;

  std::uint8_t read_byte() {
    if (w_.in_next < w_.in_end) [[likely]]
      return static_cast<std::uint8_t>(*w_.in_next++);
    in_slot_ = true;
    return static_cast<std::uint8_t>(through(read_byte_through_slot(w_)));
  }
  void write_byte(int value) {
    if (w_.out_next < w_.out_limit) [[likely]] {
      *w_.out_next++ = static_cast<octet>(value);
      return;
    }
    in_slot_ = true;
    through(write_byte_through_slot(w_, value));
  }
  int end_of_input() {
    if (w_.in_next < w_.in_end_mark) [[likely]]
      return 0;
    in_slot_ = true;
    return through(end_of_input_through_slot(w_));
  }

 private:
  int through(const slot_result& result) noexcept {
    in_slot_ = false;
    w_ = result.window;
    return result.value;
  }

  stream_window w_;
  bool in_slot_ = false;
};
