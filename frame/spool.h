// A spool: a source of unknown length, or one that cannot start over, read to its end first
// and then served as a source of known length that can, for a method that needs its source's
// length before the first byte or reads it twice. The bytes are kept in memory up to a bound,
// and past it in an unnamed temporary file in $TMPDIR (else /tmp), which vanishes with the
// descriptor on every way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame/streams.h"

class spool_source : public source_device {
 public:
  // The most bytes kept in memory before the rest goes to the temporary file.
  static constexpr std::size_t memory_bound = 8 * 1024 * 1024;

  // Reads the inner source to its end now; a failure of the inner source throws as it does,
  // one of the temporary file throws stream_error. The stop watch is asked at every block.
  spool_source(source_device& inner, const stop_watch& stop, std::size_t bound = memory_bound);
  ~spool_source() override;
  spool_source(const spool_source&) = delete;
  spool_source& operator=(const spool_source&) = delete;

  bool sized() const noexcept override { return true; }
  std::int64_t measure() override { return length_; }
  std::span<const octet> read(octet* buffer, std::size_t want) override;
  bool can_rewind() const noexcept override { return true; }
  void rewind() override { at_ = 0; }
  // Whether the spool went past memory into its temporary file.
  bool in_file() const noexcept { return fd_ >= 0; }

 private:
  void spill(const octet* data, std::size_t size);

  std::vector<octet> memory_;
  int fd_ = -1;
  std::int64_t length_ = 0;
  std::int64_t at_ = 0;
};
