// LZARI: a four-byte length header (least significant byte first), then the window parse coded
// with a binary arithmetic coder, most significant bit of each byte first. Literal bytes and
// match lengths share one adaptive model of 314 character codes (0..255 the bytes, 256..313
// the lengths 3..60); the distance back of a match is coded under a fixed distribution that
// favours near positions. There is no end marker: the decoder stops at the header's length.
#include "codecs/dictionary/lzari.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codec_io/bit_reader.h"
#include "codec_io/bit_writer.h"
#include "codec_io/error.h"
#include "codec_io/hooks.h"
#include "codecs/common/length_header.h"
#include "codecs/common/match_tree.h"
#include "codecs/common/output_window.h"

namespace {

using dictionary::ring_mask;
using dictionary::ring_size;

constexpr int look_ahead = 60;
constexpr int min_match = dictionary::match_threshold + 1;
constexpr int char_codes = 256 - min_match + 1 + look_ahead;  // 314
constexpr int length_code_base = 256 - min_match;             // code = 253 + length
constexpr int start_position = ring_size - look_ahead;

// The coding range and its quarter points.
constexpr int precision = 15;
constexpr std::uint32_t q1 = 1u << precision;
constexpr std::uint32_t q2 = 2 * q1;
constexpr std::uint32_t q3 = 3 * q1;
constexpr std::uint32_t q4 = 4 * q1;
constexpr int first_value_bits = precision + 2;
// The model is halved before an update that finds its total at this value or above.
constexpr std::uint32_t halving_limit = q1 - 1;

// The encoder's last code value is fixed by 1 + pending + 1 bits and seven zero bits, and only
// whole bytes are written; the decoder takes 17 bits plus one per renormalisation step. A
// stream the encoder wrote therefore never makes the decoder read more than two bytes past its
// end; a third means the stream was cut short or was never ours.
constexpr int max_reads_past_end = 2;

constexpr const char* decoder_name = "lzari_decode()";

using lzari_tree = dictionary::match_tree<look_ahead, dictionary::record_rule::nearest_longest,
                                          dictionary::match_value::distance>;

// Position value k (distance - 1) owns the range from entry k + 1 up to entry k.
constexpr std::array<std::uint32_t, ring_size + 1> make_position_table() {
  std::array<std::uint32_t, ring_size + 1> cumulative{};
  cumulative[ring_size] = 0;
  for (int i = ring_size; i >= 1; --i)
    cumulative[i - 1] = cumulative[i] + 10000u / static_cast<std::uint32_t>(i + 200);
  return cumulative;
}
constexpr std::array<std::uint32_t, ring_size + 1> position_cumulative = make_position_table();
static_assert(position_cumulative[0] == 28568 && position_cumulative[1] == 28519 &&
              position_cumulative[4095] == 2);

// The adaptive model of character codes. Slots 1..314 are kept in order of falling frequency;
// slot k owns the cumulative range from cumulative[k] up to cumulative[k - 1].
struct char_model {
  int char_to_slot[char_codes];
  int slot_to_char[char_codes + 1];
  std::uint32_t frequency[char_codes + 1];   // entry 0 is a sentinel fixed at 0
  std::uint32_t cumulative[char_codes + 1];  // entry 0 is the total

  void start() noexcept {
    cumulative[char_codes] = 0;
    for (int k = char_codes; k >= 1; --k) {
      char_to_slot[k - 1] = k;
      slot_to_char[k] = k - 1;
      frequency[k] = 1;
      cumulative[k - 1] = cumulative[k] + 1;
    }
    frequency[0] = 0;
    slot_to_char[0] = 0;
  }

  void update(int k0) noexcept {
    if (cumulative[0] >= halving_limit) halve();
    // The lowest slot with the same frequency as k0. Frequencies never rise with the slot
    // number, so this is the first slot in 1..k0 whose frequency is not above k0's, found by
    // halving the range (without branches: the outcome of each step is hard to foresee).
    const std::uint32_t f = frequency[k0];
    int i = 1;
    for (int len = k0; len > 1;) {
      const int half = len / 2;
      i = frequency[i + half - 1] > f ? i + half : i;
      len -= half;
    }
    if (i < k0) {
      const int ci = slot_to_char[i];
      const int ck = slot_to_char[k0];
      slot_to_char[i] = ck;
      slot_to_char[k0] = ci;
      char_to_slot[ci] = k0;
      char_to_slot[ck] = i;
    }
    ++frequency[i];
    for (int k = 0; k < i; ++k) ++cumulative[k];
  }

  void halve() noexcept {
    std::uint32_t c = 0;
    for (int k = char_codes; k >= 1; --k) {
      cumulative[k] = c;
      frequency[k] = (frequency[k] + 1) >> 1;
      c += frequency[k];
    }
    cumulative[0] = c;
  }

  // The slot whose range holds x: the first slot k with cumulative[k] <= x.
  int find_slot(std::uint32_t x) const noexcept {
    int k = 1;
    for (int len = char_codes; len > 1;) {
      const int half = len / 2;
      k = cumulative[k + half - 1] > x ? k + half : k;
      len -= half;
    }
    return k;
  }
};

// The position value whose range holds x: one less than the first entry k in 1..4096 with
// position_cumulative[k] <= x.
int find_position(std::uint32_t x) noexcept {
  int k = 1;
  for (int len = ring_size; len > 1;) {
    const int half = len / 2;
    k = position_cumulative[k + half - 1] > x ? k + half : k;
    len -= half;
  }
  return k - 1;
}

class arithmetic_encoder {
 public:
  void start_model() noexcept { model_.start(); }

  void encode_char(int ch) {
    const int k = model_.char_to_slot[ch];
    narrow(model_.cumulative[k - 1], model_.cumulative[k], model_.cumulative[0]);
    model_.update(k);
  }
  void encode_position(int value) {
    narrow(position_cumulative[value], position_cumulative[value + 1], position_cumulative[0]);
  }
  // Places the final code value inside the last range whatever bits a reader finds after it.
  void finish() {
    ++shifts_;
    output_bit(low_ < q1 ? 0 : 1);
    for (int i = 0; i < 7; ++i) put_bit(0);
    // A partly filled byte left now is not written.
  }

  // The window loop's emit step.
  void literal(std::uint8_t c) { encode_char(c); }
  void match(int distance, int length) {
    encode_char(length_code_base + length);
    encode_position(distance - 1);
  }

 private:
  char_model model_{};
  std::uint32_t low_ = 0;
  std::uint32_t high_ = q4;
  int shifts_ = 0;
  msb_bit_writer<> bits_;

  void narrow(std::uint32_t top, std::uint32_t bottom, std::uint32_t total) {
    const std::uint32_t range = high_ - low_;
    high_ = low_ + range * top / total;
    low_ = low_ + range * bottom / total;
    for (;;) {
      if (high_ <= q2) {
        output_bit(0);
      } else if (low_ >= q2) {
        output_bit(1);
        low_ -= q2;
        high_ -= q2;
      } else if (low_ >= q1 && high_ <= q3) {
        ++shifts_;
        low_ -= q1;
        high_ -= q1;
      } else {
        break;
      }
      low_ += low_;
      high_ += high_;
    }
  }
  void put_bit(unsigned bit) { bits_.put_bit(bit); }
  // The bit, then the opposite bit once for every pending step, many at a time.
  void output_bit(unsigned bit) {
    bits_.put_bit(bit);
    while (shifts_ > 0) {
      const int n = shifts_ < bit_run ? shifts_ : bit_run;
      bits_.put(bit ? 0 : (std::uint64_t(1) << n) - 1, n);
      shifts_ -= n;
    }
  }
  static constexpr int bit_run = 56;
};

class arithmetic_decoder {
 public:
  // Takes the first code bits and starts the model.
  arithmetic_decoder() {
    for (int i = 0; i < first_value_bits; ++i) value_ = 2 * value_ + get_bit();
    model_.start();
  }

  int decode_char() {
    const std::uint32_t range = high_ - low_;
    const std::uint32_t total = model_.cumulative[0];
    const std::uint32_t x = ((value_ - low_ + 1) * total - 1) / range;
    const int k = model_.find_slot(x);
    narrow(range, model_.cumulative[k - 1], model_.cumulative[k], total);
    const int ch = model_.slot_to_char[k];
    model_.update(k);
    return ch;
  }
  int decode_position() {
    const std::uint32_t range = high_ - low_;
    const std::uint32_t total = position_cumulative[0];
    const std::uint32_t x = ((value_ - low_ + 1) * total - 1) / range;
    const int v = find_position(x);
    narrow(range, position_cumulative[v], position_cumulative[v + 1], total);
    return v;
  }

 private:
  char_model model_{};
  std::uint32_t low_ = 0;
  std::uint32_t high_ = q4;
  std::uint32_t value_ = 0;
  // A byte is read only when a bit of it is needed.
  struct code_source {
    int reads_past_end = 0;
    std::uint8_t next() {
      if (end_of_input() && ++reads_past_end > max_reads_past_end)
        lib_error("Bad input file: the coded data ends before the length in its header",
                  decoder_name, lib_error_code::bad_input);
      return read_byte();
    }
  };
  msb_bit_reader<code_source> bits_;

  // value stays within [low, high) for any input, so none of this can underflow or overflow.
  void narrow(std::uint32_t range, std::uint32_t top, std::uint32_t bottom, std::uint32_t total) {
    high_ = low_ + range * top / total;
    low_ = low_ + range * bottom / total;
    renormalise();
  }

  // Doubles the interval until it straddles the midpoint without lying inside the middle
  // half, taking one code bit per doubling; all steps at once rather than one branch each.
  //
  // Every step maps low, high and value by the same x -> 2x - c (c is 0, q2 or q4 as the step
  // takes the lower half, the middle half or the upper half) and shifts one bit into value, so
  // after n steps value - low and high - low are just shifted left by n and only the new low
  // and n need working out. With h = high - 1 (the last value inside), the steps come in two
  // runs:
  // - While the top bits (bit 16) of low and h agree, each step drops that bit and shifts the
  //   rest up (a middle-half step taken with both in [q1, q2) clears the new top bit instead
  //   of setting it, but that bit is dropped by the next step; the last step of the run sees
  //   low's bit 15 clear and so is never such a step). The run is as long as the leading bits
  //   that low and h share, 17 at most.
  // - Then low's top bit is 0 and h's is 1, and middle-half steps follow while low's bit 15
  //   is 1 and h's is 0, each dropping bit 15 and shifting the bits below it up.
  // Every step doubles high - low, which is at least 1 and ends at most q4, so n <= 17. The
  // code bits are taken in the same order and from the same bytes as bit by bit.
  void renormalise() {
    const std::uint32_t h = high_ - 1;
    const int agree = std::countl_zero(((low_ ^ h) << 15) | (1u << 14));
    const std::uint32_t low_a = (low_ << agree) & (q4 - 1);
    const std::uint32_t h_a = ((h << agree) | ((1u << agree) - 1)) & (q4 - 1);
    const int middle = std::countl_one((low_a & ~h_a) << 16);
    const std::uint32_t new_low = (low_a << middle) & (q2 - 1);
    const int n = agree + middle;
    bits_.ensure(n);
    value_ = new_low + ((value_ - low_) << n) + bits_.take(n);
    high_ = new_low + ((high_ - low_) << n);
    low_ = new_low;
  }
  unsigned get_bit() { return bits_.bit(); }
};

}  // namespace

void lzari_encode() {
  arithmetic_encoder coder;
  dictionary::encode_with_length_header<lzari_tree>(coder, [&coder] { coder.start_model(); });
}

void lzari_decode() {
  const std::uint32_t length = dictionary::read_length_header(decoder_name);
  if (length == 0) return;

  arithmetic_decoder coder;
  alignas(64) std::uint8_t ring[ring_size];
  dictionary::output_window<start_position> out(ring, length, decoder_name);
  while (!out.done()) {
    const int ch = coder.decode_char();
    if (ch < 256) {
      out.literal(ch);
      continue;
    }
    out.match(coder.decode_position(), ch - length_code_base);
  }
}
