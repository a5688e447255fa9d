// "Arithmetic": order-0 arithmetic coding of bytes with 16-bit registers and pending
// (underflow) bits. A first pass counts the byte values; the coded stream then holds
//   the decoded length (8 bytes, least significant first),
//   the model: the number of distinct byte values less one (1 byte), the values themselves
//     (a list of up to 31 bytes, or a 32-byte map), and one 16-bit count per value,
//   the coder's bits, most significant bit first, ending with the flush and a partial byte.
// An empty source is the single byte 0x40 (the flush alone) with no header. Counts are scaled
// down to a total of at most 16384, the most the 16-bit registers code exactly.
//
// Both coding loops take whole spans of the hook windows (codec_io/blocks.h) and keep their
// registers, bit buffers and output pointers in locals; bytes reach and leave the windows
// exactly as through read_byte and write_byte, so the counters and the end of the input behave
// as they do byte by byte.
#include "codecs/statistical/arith.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "codec_io/blocks.h"
#include "codec_io/error.h"
#include "codec_io/hooks.h"
#include "codec_io/processor.h"

namespace {

constexpr int block_size = 256;
constexpr std::uint32_t max_scale = 16384;
constexpr int length_bytes = 8;
constexpr int list_limit = 32;  // fewer distinct values than this are listed, more are mapped
constexpr int map_bytes = 32;
constexpr std::uint8_t empty_stream = 0x40;
// A sound stream leaves the decoder 6 to 13 bits ahead of its last byte: it reads 16 bits
// before its first symbol, and the flush plus the last partial byte cover all but those.
constexpr int max_read_ahead_bits = 13;

// Bytes coded or decoded gather in a batch of the job's and go to the destination window a
// batch at a time. They are octets, so that the compiler need not take a store into the batch
// for a store into the coder's own state and can keep that state in registers.
constexpr std::size_t out_batch = 1024;

// Writes n bytes exactly as n calls of write_byte would: into the destination window while it
// has room, through the slot (which flushes) when it has none.
void write_bytes(const octet* bytes, std::size_t n) {
  while (n > 0) {
    const std::span<std::uint8_t> room = dest_block();
    if (room.empty()) {
      write_byte(static_cast<int>(*bytes++));
      --n;
      continue;
    }
    const std::size_t part = std::min(n, room.size());
    std::memcpy(room.data(), bytes, part);
    dest_filled(part);
    bytes += part;
    n -= part;
  }
}

// Calls code(byte) for every remaining source byte, in order, exactly as
// `while (!end_of_input()) code(read_byte());` does, taking the window's bytes a span at a time.
template <class Code>
[[gnu::always_inline]] inline void for_each_source_byte(Code&& code) {
  for (;;) {
    const std::span<const std::uint8_t> in = source_block();
    if (!in.empty()) {
      for (const std::uint8_t byte : in) code(byte);
      source_used(in.size());
      continue;
    }
    if (end_of_input()) return;
    code(read_byte());
  }
}

// x / divisor by a multiplication and a shift, exact for every x below 2^31 (divisor 1 to
// 65535): with 2^s <= multiplier * divisor < 2^s + divisor and divisor <= 2^(s-31), the
// product overshoots x / divisor by less than 1 / divisor, too little to reach the next
// whole number. The coder's products are at most 2^30.
class scale_divider {
 public:
  explicit scale_divider(std::uint32_t divisor) {
    int log = 0;
    while ((std::uint32_t(1) << log) < divisor) ++log;
    shift_ = 31 + log;
    multiplier_ = ((std::uint64_t(1) << shift_) + divisor - 1) / divisor;
  }
  std::uint64_t multiplier() const noexcept { return multiplier_; }
  int shift() const noexcept { return shift_; }

 private:
  std::uint64_t multiplier_ = 1;
  int shift_ = 0;
};

// An entry's bounds times the divider's multiplier, so that narrowing takes one multiplication
// per bound instead of two: range * (count * multiplier) is the same whole number as
// (range * count) * multiplier, since neither overflows 64 bits (range <= 2^16, count <= 2^14,
// multiplier <= 2^32 + 1).
struct scaled_model {
  std::array<std::uint64_t, 256> low, high;  // by entry
  int shift;
  explicit scaled_model(const ArithModel& model) {
    const scale_divider divider(model.scale == 0 ? 1 : model.scale);
    for (int v = 0; v < 256; ++v) {
      low[v] = model.entries[v].low_count * divider.multiplier();
      high[v] = model.entries[v].high_count * divider.multiplier();
    }
    shift = divider.shift();
  }
};

struct interval {
  std::uint32_t low, high;
};

// Narrows [low, high] to the share [low_count, high_count) of [0, scale) of the entry:
// high = low + range * high_count / scale - 1 and low = low + range * low_count / scale, both
// from the old low and kept to 16 bits.
[[gnu::always_inline]] inline void narrow(interval& r, const scaled_model& model, int entry) {
  const std::uint64_t range = r.high - r.low + 1;
  r.high =
      (r.low + static_cast<std::uint32_t>((range * model.high[entry]) >> model.shift) - 1) & 0xFFFF;
  r.low = (r.low + static_cast<std::uint32_t>((range * model.low[entry]) >> model.shift)) & 0xFFFF;
}

// The decoder divides by the width of the interval, 2^14 + 1 to 2^16, a dividend below 2^30.
// With inverse = ceil(2^46 / width), dividend * inverse / 2^46 exceeds dividend / width by
// dividend * (inverse * width - 2^46) / (width * 2^46) < 2^30 * width / (width * 2^46), which
// is less than 1 / width, while the fraction of dividend / width is at most 1 - 1 / width: the
// whole part stays the same. The product stays below 2^62.
constexpr int inverse_bits = 46;
inline std::uint64_t inverse_of(std::uint32_t width) {
  return ((std::uint64_t(1) << inverse_bits) + width - 1) / width;
}

// Renormalisation, one step at a time: while the top bits of low and high agree, that bit
// goes out (then the pending bits, opposite to it) and both registers shift; while they sit
// on either side of the middle, one quarter from it, the second bit is dropped and a pending
// bit counted. Both runs are taken at once: the first is as long as the leading bits agree,
// the second as long as low has 1 and high has 0 just below them. A straddling step never
// leaves the top bits agreeing, so no agreeing step follows one.
struct renormalisation {
  int agreeing;    // bits that go out, 0 to 16
  int straddling;  // pending bits counted after them
  int shift() const noexcept { return agreeing + straddling; }
};
[[gnu::always_inline]] inline renormalisation renormalise(interval& r) {
  // The registers' bits go to the top of 32 so that the counts need no correction: below the
  // 16 bits of low ^ high a 1 stops the count of agreeing bits at 16 when all of them agree.
  const int k = __builtin_clz(((r.low ^ r.high) << 16) | 0x8000);
  // (low & ~high) shifted past the k agreeing bits and the differing one after them (so that
  // nothing is left when all 16 bits agree); its leading ones end by bit 16, as zeros follow.
  const std::uint32_t straddling = ((r.low & ~r.high) << 16) << (k + 1);
  const int m = __builtin_clz(~straddling);
  const int shift = k + m;
  // Each straddling step clears bit 14 of low and sets it in high; shifted up, the last one
  // lands on bit 15 (the earlier ones are shifted out).
  const std::uint32_t top = m > 0 ? 0x8000 : 0;
  r.low = (r.low << shift) & (0xFFFF ^ top);
  r.high = ((r.high << shift) | ((std::uint32_t(1) << shift) - 1) | top) & 0xFFFF;
  return {k, m};
}

// ---------------------------------------------------------------------------------------
// The encoder's bit output: bits gather in a 64-bit accumulator and go to the batch four
// bytes at a time, most significant first; the batch goes to the destination when full.
class bit_output {
 public:
  explicit bit_output(octet* batch) noexcept : batch_(batch), at_(batch) {}

  // The low count bits of value (count 0 to 32, value below 2^count).
  [[gnu::always_inline]] void put(std::uint64_t value, int count) {
    // Fewer than 32 bits are held, so none is lost to the shift.
    bits_ = (bits_ << count) | value;
    held_ += count;
    if (held_ >= 32) {
      held_ -= 32;
      const auto word = static_cast<std::uint32_t>(bits_ >> held_);
      at_[0] = static_cast<octet>(word >> 24);
      at_[1] = static_cast<octet>(word >> 16);
      at_[2] = static_cast<octet>(word >> 8);
      at_[3] = static_cast<octet>(word);
      at_ += 4;
      if (at_ >= batch_ + out_batch) flush();
    }
  }
  // count bits (any number) all equal to bit.
  void put_run(int bit, std::int64_t count) {
    for (; count > 0; count -= 32) {
      const int part = count < 32 ? static_cast<int>(count) : 32;
      put(bit ? (std::uint64_t(1) << part) - 1 : 0, part);
    }
  }
  // Pads the bits with 0 bits to the end of their byte, a whole 0 byte when they end on a
  // byte boundary, and writes everything out.
  void finish() {
    put(0, 8 - held_ % 8);
    for (; held_ > 0; held_ -= 8) *at_++ = static_cast<octet>(bits_ >> (held_ - 8));
    flush();
  }

 private:
  void flush() {
    write_bytes(batch_, static_cast<std::size_t>(at_ - batch_));
    at_ = batch_;
  }

  std::uint64_t bits_ = 0;  // the low held_ bits are waiting; bits above them are stale
  int held_ = 0;            // 0 to 31 between calls
  octet* const batch_;
  octet* at_;
};

// Pending runs up to this length go out with the agreeing bits in one put.
constexpr std::int64_t max_joined_pending = 16;

using byte_counts = std::array<std::uint64_t, 256>;

// Scales the counts so that they total at most max_scale, keeping every count that occurs at
// one or more. A lower target is tried while the counts raised to one push the total over.
byte_counts scaled_counts(const byte_counts& counts, std::uint64_t total) {
  if (total <= max_scale) return counts;
  std::uint64_t target = max_scale;
  for (;;) {
    byte_counts scaled{};
    std::uint64_t sum = 0;
    for (int v = 0; v < 256; ++v) {
      if (counts[v] == 0) continue;
      const auto share =
          static_cast<std::uint64_t>(static_cast<unsigned __int128>(counts[v]) * target / total);
      scaled[v] = share == 0 ? 1 : share;
      sum += scaled[v];
    }
    if (sum <= max_scale) return scaled;
    target -= sum - max_scale;
  }
}

// Ranges follow one another in byte-value order, so together they tile [0, scale).
ArithModel model_from_counts(const byte_counts& counts) {
  ArithModel model{};
  std::uint32_t total = 0;
  for (int v = 0; v < 256; ++v) {
    model.entries[v].byte_value = static_cast<std::uint8_t>(v);
    model.entries[v].low_count = static_cast<std::uint16_t>(total);
    total += static_cast<std::uint32_t>(counts[v]);
    model.entries[v].high_count = static_cast<std::uint16_t>(total);
  }
  model.scale = static_cast<std::uint16_t>(total);
  return model;
}

void write_header(std::uint64_t length, const byte_counts& counts) {
  for (int i = 0; i < length_bytes; ++i) write_byte(static_cast<int>(length >> (8 * i)));
  int distinct = 0;
  for (const std::uint64_t count : counts) distinct += count != 0;
  write_byte(distinct - 1);
  if (distinct < list_limit) {
    for (int v = 0; v < 256; ++v)
      if (counts[v]) write_byte(v);
  } else {
    for (int i = 0; i < map_bytes; ++i) {
      int byte = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (counts[8 * i + bit]) byte |= 0x80 >> bit;
      write_byte(byte);
    }
  }
  for (const std::uint64_t count : counts) {
    if (count == 0) continue;
    write_byte(static_cast<int>(count & 0xFF));
    write_byte(static_cast<int>(count >> 8));
  }
}

[[noreturn]] void bad_header(const char* message) {
  lib_error(message, "arith_decode()", lib_error_code::bad_input);
}

std::uint8_t header_byte() {
  if (end_of_input()) bad_header("Bad input file: the header is cut short");
  return read_byte();
}

// Reads the model and checks that it can have come from the encoder.
ArithModel read_model() {
  const int distinct = header_byte() + 1;
  bool present[256] = {};
  if (distinct < list_limit) {
    int previous = -1;
    for (int i = 0; i < distinct; ++i) {
      const int value = header_byte();
      if (value <= previous)
        bad_header("Bad input file: the header's byte values are not in ascending order");
      present[value] = true;
      previous = value;
    }
  } else {
    int marked = 0;
    for (int i = 0; i < map_bytes; ++i) {
      const int byte = header_byte();
      for (int bit = 0; bit < 8; ++bit)
        if (byte & (0x80 >> bit)) {
          present[8 * i + bit] = true;
          ++marked;
        }
    }
    if (marked != distinct)
      bad_header("Bad input file: the header's map of byte values disagrees with its count");
  }
  byte_counts counts{};
  std::uint64_t total = 0;
  for (int v = 0; v < 256; ++v) {
    if (!present[v]) continue;
    const int first = header_byte();
    counts[v] = static_cast<std::uint64_t>(first | header_byte() << 8);
    if (counts[v] == 0) bad_header("Bad input file: a count of the model is 0");
    total += counts[v];
  }
  if (total > max_scale)
    bad_header("Bad input file: the counts of the model add up to more than 16384");
  return model_from_counts(counts);
}

// ---------------------------------------------------------------------------------------
// The decoder's bytes: gathered in a batch, written a batch at a time.
struct decoded_output {
  octet batch[out_batch];
  octet* at = batch;
  void flush() {
    write_bytes(batch, static_cast<std::size_t>(at - batch));
    at = batch;
  }
};

// The decoder's input. Source bytes come into a block of 256 and the coder takes bits from
// the block. A block is refilled only when the coder needs a bit that neither the held bits
// nor the block hold, and past the end of the input the coder takes the last block's first
// two bytes once more; a refill after that finds the stream cut short. Taking bytes of the
// block early has no effect outside, so the bit window is topped up from the block eagerly,
// eight bytes at a time, while the source is reached exactly when the coder needs it.
class coded_input {
 public:
  coded_input() { std::memset(block_, 0, sizeof block_); }

  // Whether the next count bits are held already.
  bool holds(int count) const noexcept { return held_ >= count; }
  // Takes bytes one at a time, from the block and then from refills, until count are held.
  [[gnu::noinline]] void need(int count) {
    while (held_ < count) {
      if (bytes_left_ == 0) refill();
      --bytes_left_;
      window_ |= std::uint64_t{block_[position_++]} << (56 - held_);
      held_ += 8;
    }
    top_up();
  }
  // The next count bits (0 to 16), most significant first.
  [[gnu::always_inline]] std::uint32_t take(int count) {
    if (held_ < count) [[unlikely]]
      need(count);
    // Shifting by 1 first keeps a count of 0 from shifting by 64; it yields 0.
    const auto bits = static_cast<std::uint32_t>((window_ >> 1) >> (63 - count));
    window_ <<= count;
    held_ -= count;
    return bits;
  }
  // Tops the window up from the block with whole bytes while eight or more are left in it.
  [[gnu::always_inline]] void top_up() {
    if (bytes_left_ < 8) return;
    std::uint64_t word;
    std::memcpy(&word, block_ + position_, sizeof word);
    word = big_endian(word);
    const int bytes = (63 - held_) >> 3;  // whole bytes that fit below the held bits
    // The bits below held_ are 0, so or-ing puts the bytes in place; bits of the word that
    // fall below the new count are cleared again.
    const int new_held = held_ + 8 * bytes;
    window_ |= (word >> held_) & ~(~std::uint64_t(0) >> new_held);
    held_ = new_held;
    position_ += bytes;
    bytes_left_ -= bytes;
  }

  // Bits taken beyond the last source byte, the over-read included.
  std::int64_t bits_past_end() const noexcept {
    const std::int64_t bits_taken = 8 * (bytes_loaded_ + (past_end_ ? 2 : 0) - bytes_left_) - held_;
    return bits_taken - 8 * bytes_loaded_;
  }

  // Before a refill that finds the stream cut short reports it, the bytes decoded so far go
  // out of this output first.
  decoded_output* output = nullptr;

 private:
  static std::uint64_t big_endian(std::uint64_t word) noexcept {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
    return word;
  }
  void refill() {
    int got = 0;
    while (got < block_size) {
      const std::span<const std::uint8_t> in = source_block();
      if (!in.empty()) {
        const std::size_t part = std::min<std::size_t>(in.size(), block_size - got);
        std::memcpy(block_ + got, in.data(), part);
        source_used(part);
        got += static_cast<int>(part);
        continue;
      }
      if (end_of_input()) break;
      block_[got++] = read_byte();
    }
    bytes_loaded_ += got;
    bytes_left_ = got;
    if (got == 0) {
      if (past_end_) {
        if (output) output->flush();
        lib_error("Bad input file", "input_bit()", lib_error_code::bad_input);
      }
      // The coder reads a little ahead of the coded bits: take the block's first two bytes
      // once more.
      past_end_ = true;
      bytes_left_ = 2;
    }
    position_ = 0;
  }

  std::uint64_t window_ = 0;  // the held bits at the top, zeros below them
  int held_ = 0;
  int position_ = 0;               // the next byte of the block
  int bytes_left_ = 0;             // bytes of the block not yet taken
  bool past_end_ = false;          // a refill found the source exhausted
  std::int64_t bytes_loaded_ = 0;  // source bytes taken into the block over the job
  std::uint8_t block_[block_size];
};

[[noreturn]] void no_byte_value(decoded_output& output) {
  output.flush();
  lib_error("Bad input file: the code matches no byte value", "arith_decode()",
            lib_error_code::bad_input);
}

// The coding loops, compiled twice from the same source (see the end of the namespace).
[[gnu::always_inline]] inline void encode_core(const ArithModel& model) {
  const scaled_model scaled(model);
  octet batch[out_batch];
  bit_output out(batch);
  interval r{0, 0xFFFF};
  std::int64_t pending = 0;
  for_each_source_byte([&](std::uint8_t byte) __attribute__((always_inline)) {
    narrow(r, scaled, byte);
    const std::uint32_t high = r.high;
    const renormalisation n = renormalise(r);
    const int k = n.agreeing;
    // The k agreeing bits are the top bits of high: the first of them, then the pending bits
    // opposite to it, then the other k - 1. As one number of k + pending bits that is
    // top + (2^pending - 1) * 2^(k-1): with a first bit of 1 the added ones carry into it and
    // leave 1 then zeros, with a first bit of 0 they are the ones after it.
    const std::uint32_t top = high >> (16 - k);
    if (pending <= max_joined_pending) [[likely]] {
      const std::uint64_t joined = top + ((((std::uint64_t(1) << pending) - 1) << k) >> 1);
      const bool any = k > 0;
      out.put(any ? joined : 0, any ? k + static_cast<int>(pending) : 0);
      pending = (any ? 0 : pending) + n.straddling;
    } else {
      if (k > 0) {
        const int first = static_cast<int>(top >> (k - 1));
        out.put(static_cast<std::uint64_t>(first), 1);
        out.put_run(!first, pending);
        out.put(top & ((std::uint32_t(1) << (k - 1)) - 1), k - 1);
        pending = 0;
      }
      pending += n.straddling;
    }
  });
  // Two bits that fall inside the final interval whatever follows them, then the last bytes.
  const int bit = (r.low >> 14) & 1;
  out.put(static_cast<std::uint64_t>(bit), 1);
  out.put_run(!bit, pending + 1);
  out.finish();
}

[[gnu::always_inline]] inline void decode_core(const ArithModel& model, std::uint64_t count) {
  if (model.scale > max_scale)
    bad_header("Bad input file: the counts of the model add up to more than 16384");
  // The loop below keeps [low, high] 2^14 + 1 or more wide, wider than the scale, so that
  // every range it narrows to is non-empty and within the old one; a range that reaches past
  // the scale would break that (no header can give one).
  for (const ArithEntry& entry : model.entries)
    if (entry.low_count < entry.high_count && entry.low_count < model.scale &&
        entry.high_count > model.scale)
      bad_header("Bad input file: a range of the model reaches past its scale");
  // The job's map from a count in [0, scale) to the entry that owns it, and whether any entry
  // owns it at all (consulted only for a model whose ranges leave gaps). They live in this
  // frame, where the loop reaches them from the stack pointer: held in registers of their own,
  // their addresses would push the coder's state out of registers.
  std::uint8_t count_owner[max_scale];
  bool count_owned[max_scale];
  decoded_output output;
  std::fill(std::begin(count_owned), std::end(count_owned), false);
  bool gaps = false;
  for (int v = 0; v < 256; ++v)
    for (std::uint32_t c = model.entries[v].low_count;
         c < model.entries[v].high_count && c < model.scale; ++c) {
      count_owner[c] = static_cast<std::uint8_t>(v);
      count_owned[c] = true;
    }
  for (std::uint32_t c = 0; c < model.scale; ++c) gaps |= !count_owned[c];
  std::array<octet, 256> byte_values;
  for (int v = 0; v < 256; ++v) byte_values[v] = static_cast<octet>(model.entries[v].byte_value);
  const scaled_model scaled(model);
  const std::uint32_t scale = model.scale;

  coded_input in;
  in.output = &output;
  std::uint32_t value = in.take(16);
  // With an empty scale no count is owned: the first byte fails.
  if (scale == 0 && count > 0) no_byte_value(output);
  interval r{0, 0xFFFF};
  std::uint32_t range = 0x10000;
  std::uint64_t inverse = inverse_of(range);
  std::uint64_t scaled_inverse = inverse * scale;
  octet* const batch_start = output.batch;
  octet* at = batch_start;
  for (std::uint64_t left = count; left > 0;) {
    const std::size_t room = static_cast<std::size_t>(batch_start + out_batch - at);
    const std::size_t batch = left < room ? static_cast<std::size_t>(left) : room;
    octet* const batch_end = at + batch;
    left -= batch;
    for (; at != batch_end; ++at) {
      in.top_up();
      // target = ((value - low + 1) * scale - 1) / range, a count in [0, scale) while value lies
      // within [low, high]. The dividend is then below 2^30, and the division is a
      // multiplication by the inverse (see inverse_of): ((value - low + 1) * scale - 1) * inverse
      // is (value - low + 1) * (scale * inverse) - inverse, below 2^62.
      std::uint32_t target = static_cast<std::uint32_t>(
          ((value - r.low + 1) * scaled_inverse - inverse) >> inverse_bits);
      if (value - r.low >= range) [[unlikely]] {
        // Outside [low, high] only a damaged stream puts value, and there the quotient is taken
        // as before, rounded toward zero: a value just below low still gives the count 0,
        // anything else no count at all.
        const std::int32_t quotient =
            ((static_cast<std::int32_t>(value) - static_cast<std::int32_t>(r.low) + 1) *
                 static_cast<std::int32_t>(scale) -
             1) /
            static_cast<std::int32_t>(range);
        if (quotient < 0 || quotient >= static_cast<std::int32_t>(scale)) {
          output.at = at;
          no_byte_value(output);
        }
        target = static_cast<std::uint32_t>(quotient);
      }
      if (gaps && !count_owned[target]) [[unlikely]] {
        output.at = at;
        no_byte_value(output);
      }
      const std::uint8_t owner = count_owner[target];
      narrow(r, scaled, owner);
      // The next range is this one shifted by the renormalisation (each step doubles the width,
      // see renormalise), so its inverse comes from this one's, worked out while the
      // renormalisation runs: ceil(ceil(a / b) / c) = ceil(a / (b * c)) for whole numbers.
      const std::uint32_t narrowed = r.high - r.low + 1;
      const std::uint64_t narrowed_inverse = inverse_of(narrowed);
      const renormalisation step = renormalise(r);
      const int bits = step.shift();
      range = narrowed << bits;
      inverse = (narrowed_inverse + ((std::uint64_t(1) << bits) - 1)) >> bits;
      scaled_inverse = inverse * scale;
      // Each straddling step flips the second bit of the code and shifts it to the top, where
      // the next step's shift drops it: only the last flip is left.
      const std::uint32_t flip = step.straddling > 0 ? 0x8000 : 0;
      if (!in.holds(bits)) [[unlikely]] {
        output.at = at;  // a refill that finds the stream cut short writes what came before
        in.need(bits);
      }
      value = (((value << bits) | in.take(bits)) ^ flip) & 0xFFFF;
      *at = byte_values[owner];
    }
    if (at == batch_start + out_batch) {
      output.at = at;
      output.flush();
      at = output.at;
    }
  }
  output.at = at;
  output.flush();
  if (in.bits_past_end() > max_read_ahead_bits)
    lib_error("Bad input file: the coded data is cut short", "arith_decode()",
              lib_error_code::bad_input);
}

// The renormalisation counts leading zero bits twice per byte, on the chain from one byte to
// the next. Where the processor counts them in one step (lzcnt), the loops run compiled for
// it, else compiled for the base instruction set; the two differ in nothing but that.
void encode_core_base(const ArithModel& model) {
  encode_core(model);
}
void decode_core_base(const ArithModel& model, std::uint64_t count) {
  decode_core(model, count);
}
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("lzcnt"))) void encode_core_lzcnt(const ArithModel& model) {
  encode_core(model);
}
__attribute__((target("lzcnt"))) void decode_core_lzcnt(const ArithModel& model,
                                                        std::uint64_t count) {
  decode_core(model, count);
}
#endif

}  // namespace

void arith_encode_core(const ArithModel& model) {
#if defined(__x86_64__) || defined(__i386__)
  if (processor_has(feature_lzcnt)) return encode_core_lzcnt(model);
#endif
  encode_core_base(model);
}

void arith_decode_core(const ArithModel& model, std::uint64_t count) {
#if defined(__x86_64__) || defined(__i386__)
  if (processor_has(feature_lzcnt)) return decode_core_lzcnt(model, count);
#endif
  decode_core_base(model, count);
}

void arith_encode() {
  byte_counts counts{};
  reset_input();
  const std::uint64_t length = count_source_values(counts);
  reset_input();
  const byte_counts scaled = scaled_counts(counts, length);
  if (length != 0) write_header(length, scaled);
  arith_encode_core(model_from_counts(scaled));
}

void arith_decode() {
  if (end_of_input()) return;
  const std::uint8_t first = read_byte();
  if (end_of_input() && first == empty_stream) return;
  std::uint64_t length = first;
  for (int i = 1; i < length_bytes; ++i) length |= std::uint64_t(header_byte()) << (8 * i);
  if (length == 0) bad_header("Bad input file: the header announces a length of 0");
  arith_decode_core(read_model(), length);
}
