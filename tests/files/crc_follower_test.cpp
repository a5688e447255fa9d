// The counts and checksums of a job's two sides: a follower that reads a file back while it
// grows, within a side's offset and limit, and a tap that checksums where there is no file.
#include "files/crc_follower.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "files/crc32c.h"
#include "files/descriptors.h"
#include "tests/support/test_support.h"

namespace {

std::uint32_t crc_of(const bytes& data) {
  return crc32c_update(0, data);
}

// The file is written in pieces and each piece handed to the tap after its write, as the
// job's output stream does; the follower's checksum is that of the side's bytes alone.
TEST(JobChecksums, FollowerChecksumsAFileAsItGrowsWithinItsSide) {
  const bytes before = repeated("header bytes that are not this side's ", 3);
  const bytes side = counting(7, 300000) + repeated("text that runs on ", 5000);
  const bytes after = repeated("the next stream ", 100);
  struct follow_case {
    const char* name;
    bool bytes_after;  // bytes past the mark, which the follower leaves alone
  };
  const follow_case cases[] = {
      {"the file ends at the mark", false},
      {"bytes after the mark", true},
  };
  for (const follow_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string path = dir.file("side");
    owned_fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_GE(file.fd, 0);
    ASSERT_TRUE(write_fully(file.fd, before.data(), before.size()));
    job_checksums checksums;
    checksums.start(true, {}, {file.fd, static_cast<std::int64_t>(before.size()), -1});
    auto tap = checksums.dest_tap();
    for (std::size_t at = 0; at < side.size(); at += 70001) {
      const std::size_t piece = std::min<std::size_t>(70001, side.size() - at);
      ASSERT_TRUE(write_fully(file.fd, side.data() + at, piece));
      tap(std::span(side.data() + at, piece));
    }
    if (c.bytes_after) {
      ASSERT_TRUE(write_fully(file.fd, after.data(), after.size()));
    }
    ASSERT_TRUE(checksums.finish(false, -1, -1));
    EXPECT_EQ(checksums.dest().length, side.size());
    EXPECT_EQ(checksums.dest().crc, crc_of(side));
  }
}

// A decoder may stop before the end of its coded stream: the source's count goes on to the end
// of the side, by the follower within its limit, or by reading the rest where no follower is.
TEST(JobChecksums, SourceCountGoesOnToTheEndOfItsSide) {
  temp_dir dir;
  const bytes coded = counting(1, 5000);
  const bytes next = repeated("another sealed stream ", 10);
  write_file(dir.file("source"), coded + next);
  owned_fd file(::open(dir.file("source").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(file.fd, 0);
  const std::size_t read_by_job = 1234;

  job_checksums followed;
  followed.start(true, {file.fd, 0, static_cast<std::int64_t>(coded.size())}, {});
  followed.source_tap()(std::span(coded.data(), read_by_job));
  ASSERT_TRUE(followed.finish(true, -1, -1));
  EXPECT_EQ(followed.source().length, coded.size());
  EXPECT_EQ(followed.source().crc, crc_of(coded));

  // Without a follower the tap checksums, and the rest is read from where the job stopped.
  job_checksums tapped;
  tapped.start(true, {}, {});
  tapped.source_tap()(std::span(coded.data(), read_by_job));
  ASSERT_TRUE(::lseek(file.fd, static_cast<off_t>(read_by_job), SEEK_SET) >= 0);
  ASSERT_TRUE(tapped.finish(true, file.fd, -1));
  EXPECT_EQ(tapped.source().length, coded.size() + next.size());
  EXPECT_EQ(tapped.source().crc, crc_of(coded + next));

  // Without checksums only the lengths are counted.
  job_checksums counted;
  counted.start(false, {file.fd, 0, -1}, {});
  counted.source_tap()(std::span(coded.data(), read_by_job));
  ASSERT_TRUE(counted.finish(false, -1, -1));
  EXPECT_EQ(counted.source().length, read_by_job);
  EXPECT_EQ(counted.source().crc, 0u);
}

// A mark past what the file holds (bytes counted that never reached it) is no checksum.
TEST(JobChecksums, FollowerThatCannotReadItsBytesFails) {
  temp_dir dir;
  const bytes data = counting(0, 1000);
  write_file(dir.file("short"), data);
  owned_fd file(::open(dir.file("short").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(file.fd, 0);
  job_checksums checksums;
  checksums.start(true, {}, {file.fd, 0, -1});
  const bytes more = data + data;
  checksums.dest_tap()(std::span(more.data(), more.size()));
  EXPECT_FALSE(checksums.finish(false, -1, -1));

  // A descriptor that cannot be read at all.
  owned_fd write_only(::open(dir.file("short").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_GE(write_only.fd, 0);
  job_checksums unreadable;
  unreadable.start(true, {}, {write_only.fd, 0, -1});
  unreadable.dest_tap()(std::span(data.data(), data.size()));
  EXPECT_FALSE(unreadable.finish(false, -1, -1));
}

}  // namespace
