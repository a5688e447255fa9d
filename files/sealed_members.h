// Sealed files written one after another (-c with several files, or files put together)
// decode as one stream, in order: after each sealed stream, the next header, if any.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/seal.h"

class sealed_members {
 public:
  // The header of the stream being decoded; none while no sealed header has been read.
  std::optional<seal_header> header;
  // The bytes of the streams before this one: coded (their headers included) and decoded.
  std::uint64_t coded_before = 0;
  std::uint64_t decoded_before = 0;

  enum class step {
    end,          // nothing follows the stream
    next,         // header holds the next stream's, and start is its first coded byte
    stopped,      // a stop signal came
    read_failed,  // errno says why
    damaged       // what follows is not a sealed stream: failure says how
  };
  // After the stream whose first coded byte was at start, of which coded bytes were read and
  // which decoded to decoded bytes: reads what follows it from fd, at its offset where
  // positioned, else from where fd stands (a pipe the relay has taken the stream from).
  step advance(int fd, bool positioned, std::int64_t& start, std::uint64_t coded,
               std::uint64_t decoded, std::string& failure);
};
