// CRC-32C (the Castagnoli polynomial, reflected, 0x82F63B78): the checksum of a sealed file.
// crc32c_update(0, data) starts a checksum; feeding it more bytes continues it, so a stream
// can be checked in pieces of any size.
#pragma once

#include <cstdint>
#include <span>

std::uint32_t crc32c_update(std::uint32_t crc, std::span<const std::uint8_t> data) noexcept;
