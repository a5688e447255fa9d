// "Arithmetic": order-0 arithmetic coding of bytes with 16-bit registers and pending
// (underflow) bits. A first pass counts the byte values; the coded stream then holds
//   the decoded length (8 bytes, least significant first),
//   the model: the number of distinct byte values less one (1 byte), the values themselves
//     (a list of up to 31 bytes, or a 32-byte map), and one 16-bit count per value,
//   the coder's bits, most significant bit first, ending with the flush and a partial byte.
// An empty source is the single byte 0x40 (the flush alone) with no header. Counts are scaled
// down to a total of at most 16384, the most the 16-bit registers code exactly.
#include "codecs/statistical/arith.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codec_io/bit_reader.h"
#include "codec_io/bit_writer.h"
#include "codec_io/error.h"
#include "codec_io/hooks.h"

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
constexpr std::uint16_t no_entry = 0xFFFF;

// The encoder's registers as the coding pass leaves them for the flush.
std::uint16_t low;
std::uint16_t high;
std::int64_t underflow_bits;

// The encoder's output block or the decoder's input block.
std::uint8_t coder_buffer[block_size];

void write_block() {
  for (const std::uint8_t byte : coder_buffer) write_byte(byte);
}

// The encoder's bytes gather in coder_buffer and go out a block at a time.
struct block_sink {
  int position = 0;  // where the next byte goes
  void operator()(std::uint8_t byte) {
    coder_buffer[position] = byte;
    if (++position == block_size) {
      write_block();
      position = 0;
    }
  }
};
using bit_writer = msb_bit_writer<block_sink>;
bit_writer writer;

// The decoder's bytes come from coder_buffer, which is refilled a block at a time.
struct block_source {
  int position = 0;               // the next byte of the block
  int bytes_left = 0;             // bytes of the block not yet taken
  bool past_end = false;          // a refill found the source exhausted
  std::int64_t bytes_loaded = 0;  // source bytes taken into the block over the job
  std::uint8_t next();
};
using bit_reader = msb_bit_reader<block_source>;

// The decoder's map from a count in [0, scale) to the entry that owns it.
std::uint16_t count_owner[max_scale];

inline void output_bits(bit_writer& out, std::uint64_t value, int count) {
  out.put(value, count);
}

inline void output_bit(bit_writer& out, int bit) {
  out.put_bit(bit != 0);
}

// count bits all equal to bit.
inline void output_run(bit_writer& out, int bit, std::int64_t count) {
  for (; count > 0; count -= 32) {
    const int part = count < 32 ? static_cast<int>(count) : 32;
    output_bits(out, bit ? (std::uint64_t(1) << part) - 1 : 0, part);
  }
}

std::uint8_t block_source::next() {
  if (bytes_left == 0) {
    int got = 0;
    while (got < block_size && !end_of_input()) coder_buffer[got++] = read_byte();
    bytes_loaded += got;
    bytes_left = got;
    if (got == 0) {
      if (past_end) lib_error("Bad input file", "input_bit()", lib_error_code::bad_input);
      // The coder reads a little ahead of the coded bits: take the block's first two bytes
      // once more.
      past_end = true;
      bytes_left = 2;
    }
    position = 0;
  }
  --bytes_left;
  return coder_buffer[position++];
}

// The next count (0 to 16) bits, most significant first. Bytes are taken only as needed.
inline std::uint32_t input_bits(bit_reader& in, int count) {
  return in.bits(count);
}

inline int input_bit(bit_reader& in) {
  return static_cast<int>(input_bits(in, 1));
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
  std::uint32_t divide(std::uint32_t x) const {
    return static_cast<std::uint32_t>((x * multiplier_) >> shift_);
  }

 private:
  std::uint64_t multiplier_ = 1;
  int shift_ = 0;
};

struct interval {
  std::uint32_t low, high;
};

// Narrows [low, high] to the entry's share of it.
inline void narrow(interval& r, const ArithEntry& entry, const scale_divider& scale) {
  const std::uint32_t range = r.high - r.low + 1;
  r.high = (r.low + scale.divide(range * entry.high_count) - 1) & 0xFFFF;
  r.low = (r.low + scale.divide(range * entry.low_count)) & 0xFFFF;
}

// Two bits that fall inside the final interval whatever follows them, then the last bytes:
// the byte in progress is written with its low bits 0, even when it holds none.
void flush_encoder() {
  const int bit = (low >> 14) & 1;
  output_bit(writer, bit);
  output_run(writer, !bit, underflow_bits + 1);
  underflow_bits = 0;
  writer.put(0, 8 - writer.pending());
  for (int i = 0; i < writer.sink().position; ++i) write_byte(coder_buffer[i]);
  writer = bit_writer{};
}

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

}  // namespace

// Renormalisation, one step at a time: while the top bits of low and high agree, that bit
// goes out (then the pending bits, opposite to it) and both registers shift; while they sit
// on either side of the middle, one quarter from it, the second bit is dropped and a pending
// bit counted. The loops below take each of the two runs at once: the first run is as long
// as the leading bits agree, the second as long as low has 1 and high has 0 below the top.
inline int agreeing_bits(std::uint32_t low16, std::uint32_t high16) {
  return std::countl_zero(static_cast<std::uint16_t>(low16 ^ high16));
}
inline int straddling_bits(std::uint32_t low16, std::uint32_t high16) {
  return std::countl_one(static_cast<std::uint16_t>((low16 & ~high16) << 1));
}
inline std::uint32_t ones(int count) {
  return (std::uint32_t(1) << count) - 1;
}

void arith_encode_core(const ArithModel& model) {
  bit_writer out;
  coder_buffer[0] = 0;
  interval r{0, 0xFFFF};
  std::int64_t pending = 0;
  const scale_divider scale(model.scale == 0 ? 1 : model.scale);
  while (!end_of_input()) {
    narrow(r, model.entries[read_byte()], scale);
    if (const int n = agreeing_bits(r.low, r.high); n > 0) {
      const std::uint32_t shifted = r.high >> (16 - n);
      if (pending > 0) {
        const int first = static_cast<int>(shifted >> (n - 1));
        output_bit(out, first);
        output_run(out, !first, pending);
        pending = 0;
        if (n > 1) output_bits(out, shifted & ones(n - 1), n - 1);
      } else {
        output_bits(out, shifted, n);
      }
      r.low = (r.low << n) & 0xFFFF;
      r.high = ((r.high << n) | ones(n)) & 0xFFFF;
    }
    const int m = straddling_bits(r.low, r.high);
    const std::uint32_t top = m > 0 ? 0x8000 : 0;
    pending += m;
    r.low = (r.low << m) & (0xFFFF ^ top);
    r.high = ((r.high << m) | ones(m) | top) & 0xFFFF;
  }
  writer = out;
  low = static_cast<std::uint16_t>(r.low);
  high = static_cast<std::uint16_t>(r.high);
  underflow_bits = pending;
  flush_encoder();
}

void arith_decode_core(const ArithModel& model, std::uint64_t count) {
  if (model.scale > max_scale)
    bad_header("Bad input file: the counts of the model add up to more than 16384");
  std::fill(std::begin(count_owner), std::end(count_owner), no_entry);
  for (int v = 0; v < 256; ++v)
    for (std::uint32_t c = model.entries[v].low_count;
         c < model.entries[v].high_count && c < model.scale; ++c)
      count_owner[c] = static_cast<std::uint16_t>(v);
  std::memset(coder_buffer, 0, sizeof coder_buffer);
  bit_reader in;
  std::uint32_t value = 0;
  for (int i = 0; i < 16; ++i) value = (value << 1) | static_cast<std::uint32_t>(input_bit(in));
  interval r{0, 0xFFFF};
  const std::int32_t scale = model.scale;
  const scale_divider divider(model.scale == 0 ? 1 : model.scale);
  for (std::uint64_t n = 0; n < count; ++n) {
    const auto range = static_cast<std::int32_t>(r.high - r.low + 1);
    const std::int32_t target =
        ((static_cast<std::int32_t>(value) - static_cast<std::int32_t>(r.low) + 1) * scale - 1) /
        range;
    if (target < 0 || target >= scale || count_owner[target] == no_entry)
      lib_error("Bad input file: the code matches no byte value", "arith_decode()",
                lib_error_code::bad_input);
    const ArithEntry& entry = model.entries[count_owner[target]];
    narrow(r, entry, divider);
    // Both runs of the renormalisation at once: k agreeing bits, then m straddling ones.
    const int k = agreeing_bits(r.low, r.high);
    const int m = std::countl_one(static_cast<std::uint16_t>((r.low & ~r.high) << (k + 1)));
    const int shift = k + m;
    const std::uint32_t top = m > 0 ? 0x8000 : 0;
    r.low = (r.low << shift) & (0xFFFF ^ top);
    r.high = ((r.high << shift) | ones(shift) | top) & 0xFFFF;
    // Each straddling step flips the second bit and shifts it to the top, where the next
    // step's shift drops it: only the last flip is left.
    value = (((value << shift) | input_bits(in, shift)) ^ top) & 0xFFFF;
    write_byte(entry.byte_value);
  }
  // Bits taken beyond the last source byte, the over-read included.
  const block_source& taken = in.source();
  const std::int64_t bits_taken =
      8 * (taken.bytes_loaded + (taken.past_end ? 2 : 0) - taken.bytes_left) - in.held();
  if (bits_taken - 8 * taken.bytes_loaded > max_read_ahead_bits)
    lib_error("Bad input file: the coded data is cut short", "arith_decode()",
              lib_error_code::bad_input);
}

void arith_encode() {
  byte_counts counts{};
  std::uint64_t length = 0;
  reset_input();
  for (; !end_of_input(); ++length) ++counts[read_byte()];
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
