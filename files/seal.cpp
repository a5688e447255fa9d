/*
 * Converts a sealed file's header between a struct and its fixed byte layout, which ends in a
 * CRC-32C over the bytes before it. Writing fills in the fields first and that checksum last.
 * Reading checks size and checksum before it believes a field, then refuses values it does not
 * know. The full parser does not test the magic, so has_seal_magic has to come first, as in
 * read_seal_header_at.
 */
#include "files/seal.h"

#include <unistd.h>

#include <algorithm>

#include "files/crc32c.h"

namespace {

// Field offsets.
constexpr std::size_t at_version = 8, at_method = 9, at_check = 10, at_flags = 11,
                      at_source_length = 12, at_coded_length = 20, at_source_crc = 28,
                      at_coded_crc = 32, at_header_crc = 36;

// Least significant byte first on any host: 0x1234 with size 2 is stored as 34 12.
void put(std::uint8_t* p, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t get(const std::uint8_t* p, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

std::array<std::uint8_t, seal_header_size> write_seal_header(const seal_header& header) {
  std::array<std::uint8_t, seal_header_size> b{};
  std::copy(seal_magic.begin(), seal_magic.end(), b.begin());
  b[at_version] = seal_version;
  // The method has one byte here, so its index must lie in 0 to 255.
  b[at_method] = static_cast<std::uint8_t>(header.method);
  b[at_check] = seal_check_crc32c;
  b[at_flags] = 0;
  put(&b[at_source_length], header.source_length, 8);
  put(&b[at_coded_length], header.coded_length, 8);
  put(&b[at_source_crc], header.source_crc, 4);
  put(&b[at_coded_crc], header.coded_crc, 4);
  // Covers bytes 0 to 35, so every field must be set before this step.
  put(&b[at_header_crc], crc32c_update(0, std::span(b.data(), at_header_crc)), 4);
  return b;
}

bool has_seal_magic(std::span<const std::uint8_t> bytes) noexcept {
  return bytes.size() >= seal_magic.size() &&
         std::equal(seal_magic.begin(), seal_magic.end(), bytes.begin());
}

std::optional<seal_header> read_seal_header(std::span<const std::uint8_t> b, std::string& error) {
  if (b.size() < seal_header_size) {
    error = "the sealed header is cut short (" + std::to_string(b.size()) + " of " +
            std::to_string(seal_header_size) + " bytes)";
    return std::nullopt;
  }
  // Comes before the field checks so that a flipped bit is reported as damage, not as a newer
  // version. A later version is recognised as such only if it keeps this checksum in the same
  // place.
  if (get(&b[at_header_crc], 4) != crc32c_update(0, b.first(at_header_crc))) {
    error = "the sealed header is damaged (its checksum does not match)";
    return std::nullopt;
  }
  if (b[at_version] != seal_version) {
    error = "the sealed file has version " + std::to_string(b[at_version]) +
            ", which this Zorvak cannot read; a newer one may";
    return std::nullopt;
  }
  if (b[at_check] != seal_check_crc32c) {
    error = "the sealed header names check " + std::to_string(b[at_check]) +
            ", which this Zorvak does not know (it knows 1, CRC-32C); a newer one may";
    return std::nullopt;
  }
  if (b[at_flags] != 0) {
    error = "the sealed header sets flags (" + std::to_string(b[at_flags]) +
            ") that this Zorvak does not know; a newer one may";
    return std::nullopt;
  }
  seal_header h;
  h.method = b[at_method];
  const method_entry* entry = find_method(h.method);
  // The lookup can also return a heading, which is refused like an unknown index.
  if (!entry || entry->is_heading()) {
    error = "the sealed header names method " + std::to_string(h.method) + ", which does not exist";
    return std::nullopt;
  }
  h.source_length = get(&b[at_source_length], 8);
  h.coded_length = get(&b[at_coded_length], 8);
  h.source_crc = static_cast<std::uint32_t>(get(&b[at_source_crc], 4));
  h.coded_crc = static_cast<std::uint32_t>(get(&b[at_coded_crc], 4));
  return h;
}

// pread leaves the descriptor's offset alone; on a pipe it fails, which gives nullopt.
std::optional<seal_header> read_seal_header_at(int fd, std::uint64_t at) {
  std::array<std::uint8_t, seal_header_size> head{};
  if (::pread(fd, head.data(), head.size(), static_cast<off_t>(at)) !=
          static_cast<ssize_t>(head.size()) ||
      !has_seal_magic(head))
    return std::nullopt;
  // The reason is dropped: callers cannot tell a damaged header from an absent one.
  std::string error;
  return read_seal_header(head, error);
}
