/*
 * Counts the bytes of a job's source and destination and computes their CRC-32C, either in the tap
 * that sees the bytes or on a thread that reads them back from the file. A tap adds to its side's
 * count and moves the follower's mark; the follower's loop reads up to that mark with its own
 * position and running checksum. start() comes before the taps are taken, and finish() joins the
 * threads and puts their results into the counts.
 */
#include "files/crc_follower.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "files/crc32c.h"
#include "files/signals.h"

void byte_count::add(std::span<const std::uint8_t> data) {
  length += data.size();
  if (checksum) crc = crc32c_update(crc, data);
}

// worker_ is declared last in the class, so the fields run() uses are built before the thread
// starts.
crc_follower::crc_follower(int fd, std::int64_t start, std::int64_t limit)
    : fd_(fd), start_(start), limit_(limit), block_(1 << 20), worker_([this] { run(); }) {}

crc_follower::~crc_follower() {
  closing_.store(true);
  if (worker_.joinable()) worker_.join();
}

bool crc_follower::finish(bool to_end, std::uint64_t& length, std::uint32_t& crc) {
  // Stored before closing_, so a thread that sees closing_ set also sees the right to_end_. The
  // results are plain fields, read only after the join.
  to_end_.store(to_end);
  closing_.store(true);
  if (worker_.joinable()) worker_.join();
  length = done_;
  crc = crc_;
  return !failed_;
}

void crc_follower::run() {
  std::vector<std::uint8_t>& block = block_;
  for (;;) {
    const std::uint64_t ready = ready_.load(std::memory_order_acquire);
    const bool closing = closing_.load();
    const bool open_end = closing && to_end_.load();
    if (done_ < ready || open_end) {
      std::size_t want = block.size();
      if (!open_end) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, ready - done_));
      // With a limit of 100 and done_ at 70, at most 30 bytes are asked for. The inner min keeps
      // the unsigned subtraction from wrapping.
      if (limit_ >= 0)
        want = static_cast<std::size_t>(std::min<std::uint64_t>(
            want, static_cast<std::uint64_t>(limit_) -
                      std::min<std::uint64_t>(done_, static_cast<std::uint64_t>(limit_))));
      if (want == 0 && open_end) return;
      // pread leaves the descriptor's own offset alone, which the job may be moving at the same
      // time.
      const ssize_t got =
          ::pread(fd_, block.data(), want, start_ + static_cast<std::int64_t>(done_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failed_ = true;
        return;
      }
      if (got == 0 && open_end) return;
      crc_ = crc32c_update(crc_, std::span(block.data(), static_cast<std::size_t>(got)));
      done_ += static_cast<std::uint64_t>(got);
      // A mark that runs ahead of what the file holds (a tap called before its write) is read
      // again on the next round.
      if (got == 0 && closing) {
        failed_ = done_ < ready;
        return;
      }
      if (got == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    if (closing) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void job_checksums::start(bool checksum, file_side source, file_side dest) {
  clear();
  source_.checksum = dest_.checksum = checksum;
  if (checksum && source.fd >= 0)
    source_follower_ = std::make_unique<crc_follower>(source.fd, source.start, source.limit);
  if (checksum && dest.fd >= 0)
    dest_follower_ = std::make_unique<crc_follower>(dest.fd, dest.start, dest.limit);
  // The follower computes this checksum, so the tap only counts the length.
  if (source_follower_) source_.checksum = false;
  if (dest_follower_) dest_.checksum = false;
}

job_checksums::tap job_checksums::source_tap() {
  // The follower is captured as a bare pointer, so a tap must not be called after stop() or
  // clear().
  return [this, follower = source_follower_.get()](std::span<const std::uint8_t> data) {
    source_.add(data);
    if (follower) follower->advance(data.size());
  };
}

job_checksums::tap job_checksums::dest_tap() {
  return [this, follower = dest_follower_.get()](std::span<const std::uint8_t> data) {
    dest_.add(data);
    if (follower) follower->advance(data.size());
  };
}

bool job_checksums::finish(bool source_to_end, int rest_fd, std::int64_t rest_at) {
  bool read_back = true;
  if (source_follower_) {
    // Replaces the tap's length too, since reading to the end can go past what the job consumed.
    read_back = source_follower_->finish(source_to_end, source_.length, source_.crc);
  } else if (source_to_end) {
    std::vector<std::uint8_t> block(1 << 16);
    std::int64_t from = rest_at;
    for (;;) {
      ssize_t got = from >= 0 ? ::pread(rest_fd, block.data(), block.size(), from)
                              : ::read(rest_fd, block.data(), block.size());
      if (got < 0 && errno == EINTR && stop_signal() == 0) continue;
      if (got < 0) {
        read_back = false;
        break;
      }
      if (got == 0) break;
      if (from >= 0) from += got;
      source_.add(std::span(block.data(), static_cast<std::size_t>(got)));
    }
  }
  if (dest_follower_ && read_back) {
    std::uint64_t length = 0;
    // The tap's length stays in dest_ and must equal what the follower read back.
    read_back = dest_follower_->finish(false, length, dest_.crc) && length == dest_.length;
  }
  return read_back;
}

void job_checksums::stop() {
  source_follower_.reset();
  dest_follower_.reset();
}

void job_checksums::clear() {
  stop();
  source_ = byte_count{};
  dest_ = byte_count{};
}
