/*
 * Steps from one sealed stream to the next by reading the 40 bytes that follow it; header, start
 * and the running totals move on only once those bytes are accepted as a header.
 */
#include "files/sealed_members.h"

#include <unistd.h>

#include <vector>

#include "files/descriptors.h"
#include "files/signals.h"

sealed_members::step sealed_members::advance(int fd, bool positioned, std::int64_t& start,
                                             std::uint64_t coded, std::uint64_t decoded,
                                             std::string& failure) {
  // The header must already be set here. With start 40 and coded_length 100, next is 140 and the
  // new start 180.
  const std::int64_t next = start + static_cast<std::int64_t>(header->coded_length);
  std::vector<std::uint8_t> bytes(seal_header_size);
  const ssize_t got = positioned ? ::pread(fd, bytes.data(), bytes.size(), next)
                                 : read_fully(fd, bytes.data(), bytes.size());
  if (got == 0) return step::end;
  // Comes before the error check because a signal can interrupt the read and leave got negative.
  if (stop_signal() != 0) return step::stopped;
  if (got < 0) return step::read_failed;
  bytes.resize(static_cast<std::size_t>(got));
  std::string error;
  std::optional<seal_header> found;
  if (has_seal_magic(bytes)) found = read_seal_header(bytes, error);
  if (!found) {
    failure = "the bytes after its sealed stream at offset " +
              std::to_string(coded_before + coded + seal_header_size) + " are not a sealed stream" +
              (error.empty() ? std::string() : " (" + error + ")");
    return step::damaged;
  }
  // Counts the finished stream's own header too: 100 coded bytes add 140.
  coded_before += coded + seal_header_size;
  decoded_before += decoded;
  header = found;
  start = next + static_cast<std::int64_t>(seal_header_size);
  return step::next;
}
