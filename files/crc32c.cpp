#include "files/crc32c.h"

#include <array>
#include <cstring>

#include "codec_io/processor.h"

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

constexpr std::uint32_t polynomial = 0x82F63B78u;  // 0x1EDC6F41 bit-reversed
constexpr int slices = 8;

using crc_tables = std::array<std::array<std::uint32_t, 256>, slices>;

constexpr crc_tables make_tables() {
  crc_tables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ polynomial : c >> 1;
    t[0][n] = c;
  }
  for (std::uint32_t n = 0; n < 256; ++n)
    for (int s = 1; s < slices; ++s) t[s][n] = (t[s - 1][n] >> 8) ^ t[0][t[s - 1][n] & 0xFF];
  return t;
}

constexpr crc_tables tables = make_tables();

// Slicing by eight: eight table look-ups per eight bytes, no carried dependency inside them.
std::uint32_t update_by_tables(std::uint32_t crc, const std::uint8_t* p, std::size_t n) noexcept {
  while (n >= 8) {
    std::uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + 4, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    low = __builtin_bswap32(low);
    high = __builtin_bswap32(high);
#endif
    low ^= crc;
    crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
          tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
          tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) crc = (crc >> 8) ^ tables[0][(crc ^ *p++) & 0xFF];
  return crc;
}

#if defined(__x86_64__)
// The instruction takes 3 cycles but can start one every cycle, so one stream of it runs at a
// third of its speed. Three lanes of lane_bytes each are checksummed side by side and joined
// after: the CRC of A then B is the CRC of A moved on by |B| zero bytes, XOR the CRC of B from
// zero (the register update is linear). Moving on by lane_bytes is a linear map of 32 bits,
// kept as four tables of 256 entries.
constexpr std::size_t lane_bytes = 4096;

__attribute__((target("sse4.2"))) std::uint32_t one_lane(std::uint32_t crc, const std::uint8_t* p,
                                                         std::size_t n) noexcept {
  std::uint64_t c = crc;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    c = _mm_crc32_u64(c, word);
  }
  std::uint32_t c32 = static_cast<std::uint32_t>(c);
  while (n-- > 0) c32 = _mm_crc32_u8(c32, *p++);
  return c32;
}

struct lane_shift {
  std::uint32_t table[4][256];
  lane_shift() noexcept {
    static const std::uint8_t zeros[lane_bytes] = {};
    std::uint32_t basis[32];
    for (int bit = 0; bit < 32; ++bit) basis[bit] = one_lane(1u << bit, zeros, lane_bytes);
    for (int k = 0; k < 4; ++k)
      for (int v = 0; v < 256; ++v) {
        std::uint32_t moved = 0;
        for (int b = 0; b < 8; ++b)
          if (v & (1 << b)) moved ^= basis[8 * k + b];
        table[k][v] = moved;
      }
  }
  std::uint32_t operator()(std::uint32_t c) const noexcept {
    return table[0][c & 0xFF] ^ table[1][(c >> 8) & 0xFF] ^ table[2][(c >> 16) & 0xFF] ^
           table[3][c >> 24];
  }
};

__attribute__((target("sse4.2"))) std::uint32_t update_by_instruction(std::uint32_t crc,
                                                                      const std::uint8_t* p,
                                                                      std::size_t n) noexcept {
  static const lane_shift shift;
  while (n >= 3 * lane_bytes) {
    std::uint64_t a = crc, b = 0, c = 0;
    const std::uint8_t* pb = p + lane_bytes;
    const std::uint8_t* pc = p + 2 * lane_bytes;
    for (std::size_t i = 0; i < lane_bytes; i += 8) {
      std::uint64_t wa, wb, wc;
      std::memcpy(&wa, p + i, 8);
      std::memcpy(&wb, pb + i, 8);
      std::memcpy(&wc, pc + i, 8);
      a = _mm_crc32_u64(a, wa);
      b = _mm_crc32_u64(b, wb);
      c = _mm_crc32_u64(c, wc);
    }
    crc = shift(shift(static_cast<std::uint32_t>(a)) ^ static_cast<std::uint32_t>(b)) ^
          static_cast<std::uint32_t>(c);
    p += 3 * lane_bytes;
    n -= 3 * lane_bytes;
  }
  return one_lane(crc, p, n);
}
#endif

}  // namespace

std::uint32_t crc32c_update(std::uint32_t crc, std::span<const std::uint8_t> data) noexcept {
  crc = ~crc;
#if defined(__x86_64__)
  if (processor_has(feature_sse4_2))
    crc = update_by_instruction(crc, data.data(), data.size());
  else
#endif
    crc = update_by_tables(crc, data.data(), data.size());
  return ~crc;
}
