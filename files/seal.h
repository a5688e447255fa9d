// The sealed container: a 40-byte header, then a method's coded stream unchanged, so that
// dropping the first 40 bytes gives the raw coded file. docs/formats.md describes it byte by
// byte. All numbers are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "codecs/methods.h"

inline constexpr std::size_t seal_header_size = 40;
inline constexpr std::uint8_t seal_version = 1;
inline constexpr std::uint8_t seal_check_crc32c = 1;
inline constexpr std::array<std::uint8_t, 8> seal_magic = {0x89, 'Z',  'V',  'K',
                                                           0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr const char* seal_suffix = ".zvk";

struct seal_header {
  MethodIndex method = -1;
  std::uint64_t source_length = 0;
  std::uint64_t coded_length = 0;
  std::uint32_t source_crc = 0;  // CRC-32C of the source bytes
  std::uint32_t coded_crc = 0;   // CRC-32C of the coded stream after the header
};

std::array<std::uint8_t, seal_header_size> write_seal_header(const seal_header& header);

// Whether the bytes begin with the container's magic number.
bool has_seal_magic(std::span<const std::uint8_t> bytes) noexcept;

// The header read from its 40 bytes, or nothing with what is wrong in error.
std::optional<seal_header> read_seal_header(std::span<const std::uint8_t> bytes,
                                            std::string& error);

// The header at offset at of a file open as fd, or nothing when the bytes there are too few,
// have no magic or are not a header this program reads.
std::optional<seal_header> read_seal_header_at(int fd, std::uint64_t at);
