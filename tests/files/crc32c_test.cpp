// CRC-32C through the processor's instruction (three lanes joined, then one) and through the
// tables alone, against the checksum computed bit by bit: lengths around the lanes' edges, at
// every alignment, and a checksum continued block by block.
#include "files/crc32c.h"

#include <gtest/gtest.h>

#include "testing/corpus.h"
#include "tests/support/test_support.h"

namespace {

std::uint32_t crc32c_by_bits(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return ~crc;
}

TEST(Crc32c, InstructionAndTablesAgreeWithTheBitwiseChecksum) {
  // The check value of the nine digits.
  EXPECT_EQ(crc32c_update(0, to_bytes("123456789")), 0xE3069283u);
  const bytes data = make_corpus(corpus_kind::random, 3 * 3 * 4096 + 64, 4);
  const std::size_t lengths[] = {0,
                                 1,
                                 7,
                                 8,
                                 9,
                                 63,
                                 4095,
                                 4096,
                                 3 * 4096 - 1,
                                 3 * 4096,
                                 3 * 4096 + 1,
                                 3 * 4096 + 8,
                                 6 * 4096 + 13,
                                 9 * 4096};
  for (const bool instruction : {true, false}) {
    const processor_features_limited features(instruction ? all_processor_features : 0);
    for (const std::size_t n : lengths)
      for (std::size_t at = 0; at < 8; ++at) {
        const std::span<const std::uint8_t> part(data.data() + at, n);
        EXPECT_EQ(crc32c_update(0, part), crc32c_by_bits(part.data(), n))
            << n << " at " << at << (instruction ? ", instruction" : ", tables");
      }
    std::uint32_t crc = 0;
    for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1)
      crc = crc32c_update(crc, std::span(data).subspan(at, std::min(step, data.size() - at)));
    EXPECT_EQ(crc, crc32c_by_bits(data.data(), data.size()));
  }
}

}  // namespace
