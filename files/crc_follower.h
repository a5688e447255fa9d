// The lengths and CRC-32C checksums of a file job's two sides, for the sealed container: the
// job's taps count the bytes as they go by, and where a side is a file of ours, a thread behind
// the job reads its bytes back (from the page cache) and checksums them on a core of its own,
// so that the coding thread pays for a counter, not for the checksum.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

// The bytes one side of a job has handed over, and their checksum where it is kept here.
struct byte_count {
  std::uint64_t length = 0;
  std::uint32_t crc = 0;
  bool checksum = false;
  void add(std::span<const std::uint8_t> data);
};

// Checksums a file on a thread of its own, behind the job that writes or reads it: advance()
// moves the mark of how far the file is complete, and the thread checksums the bytes up to it.
class crc_follower {
 public:
  // start: the offset of the side's first byte; limit: the most bytes from start that belong
  // to this side (negative: to the file's end). Its block is allocated here, on the caller's
  // thread, where running out of memory is reported like any other failed allocation; the
  // thread itself allocates nothing.
  crc_follower(int fd, std::int64_t start, std::int64_t limit = -1);
  ~crc_follower();
  crc_follower(const crc_follower&) = delete;
  crc_follower& operator=(const crc_follower&) = delete;

  void advance(std::uint64_t bytes) noexcept { ready_.fetch_add(bytes, std::memory_order_release); }
  // Waits until every byte up to the mark is checksummed (with to_end, every byte up to the end
  // of the file or the limit); false on a read error.
  bool finish(bool to_end, std::uint64_t& length, std::uint32_t& crc);

 private:
  void run();

  int fd_;
  std::int64_t start_;
  std::int64_t limit_;
  std::vector<std::uint8_t> block_;
  std::atomic<std::uint64_t> ready_{0};
  std::atomic<bool> closing_{false};
  std::atomic<bool> to_end_{false};
  std::uint64_t done_ = 0;
  std::uint32_t crc_ = 0;
  bool failed_ = false;
  std::thread worker_;
};

// The counts of one job's source and destination (of one sealed stream, where several follow
// each other), checksummed where wanted.
class job_checksums {
 public:
  using tap = std::function<void(std::span<const std::uint8_t>)>;
  // A side that is a file of ours to read back: its descriptor (-1: none), the offset of its
  // first byte and the most bytes that belong to it (negative: to the file's end).
  struct file_side {
    int fd = -1;
    std::int64_t start = 0;
    std::int64_t limit = -1;
  };

  // Starts from nothing; with checksum, each side is checksummed, by a follower where it has a
  // file, else by its tap.
  void start(bool checksum, file_side source, file_side dest);
  // What the job's streams call with the bytes they pass; valid until the next start.
  tap source_tap();
  tap dest_tap();
  // Once the job has ended: the followers' checksums, and with source_to_end the source's
  // count taken on to its end (what the decoder left unread belongs to the coded stream too),
  // read from rest_fd (at rest_at, or from where it stands when rest_at is negative) where no
  // follower reads it. False when a side could not be read back.
  bool finish(bool source_to_end, int rest_fd, std::int64_t rest_at);
  // Ends the followers (before the files they read are closed).
  void stop();
  // Ends the followers and forgets the counts, for the next stream.
  void clear();

  const byte_count& source() const noexcept { return source_; }
  const byte_count& dest() const noexcept { return dest_; }

 private:
  byte_count source_, dest_;
  std::unique_ptr<crc_follower> source_follower_, dest_follower_;
};
