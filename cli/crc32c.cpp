/*
 * Computes CRC-32C over byte spans, with the SSE4.2 instruction where the processor has it and
 * with look-up tables elsewhere. The choice is made once at start-up, and both ways give the same
 * result. crc32c_update inverts the value on entry and exit, so its result can be passed back in
 * to continue over the next piece of data.
 */
#include "cli/crc32c.h"

#include <array>
#include <cstring>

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
  // t[s][n] is the effect of byte n followed by s zero bytes, built by pushing one more zero byte
  // through the entry of the table before.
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
    // The look-ups take the first byte in memory from the low bits, so big-endian words are
    // swapped.
    low = __builtin_bswap32(low);
    high = __builtin_bswap32(high);
#endif
    low ^= crc;
    // The first byte has seven more after it in the step and so uses tables[7]; the last uses
    // tables[0].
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
// One 8-byte step per instruction: several GB/s, well past the speed of any method.
__attribute__((target("sse4.2"))) std::uint32_t update_by_instruction(std::uint32_t crc,
                                                                      const std::uint8_t* p,
                                                                      std::size_t n) noexcept {
  std::uint64_t c = crc;
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    c = _mm_crc32_u64(c, word);
    p += 8;
    n -= 8;
  }
  // The instruction leaves the upper 32 bits zero, so nothing is lost here.
  std::uint32_t c32 = static_cast<std::uint32_t>(c);
  while (n-- > 0) c32 = _mm_crc32_u8(c32, *p++);
  return c32;
}

bool detect_instruction() noexcept { return __builtin_cpu_supports("sse4.2"); }
#else
bool detect_instruction() noexcept { return false; }
#endif

// Before this is initialized it reads as false, so an early call takes the tables.
const bool has_instruction = detect_instruction();

}  // namespace

bool crc32c_uses_instruction() noexcept { return has_instruction; }

std::uint32_t crc32c_update(std::uint32_t crc, std::span<const std::uint8_t> data) noexcept {
  // For empty data the two inversions cancel and crc comes back unchanged.
  crc = ~crc;
#if defined(__x86_64__)
  if (has_instruction)
    crc = update_by_instruction(crc, data.data(), data.size());
  else
#endif
    crc = update_by_tables(crc, data.data(), data.size());
  return ~crc;
}
