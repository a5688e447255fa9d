// Sealed streams one after another in one source: each header found after the stream before
// it, in a file or a pipe, the counts of the streams before it kept, and what is not a sealed
// stream after one told with its offset.
#include "files/sealed_members.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "files/descriptors.h"
#include "tests/support/test_support.h"

namespace {

seal_header header_of(std::uint64_t source_length, std::uint64_t coded_length) {
  seal_header header;
  header.method = method_by_name("lzss");
  header.source_length = source_length;
  header.coded_length = coded_length;
  return header;
}

bytes bytes_of(const seal_header& header) {
  const auto written = write_seal_header(header);
  return bytes(written.begin(), written.end());
}

// Two streams in a row, as a file and as a pipe (read on from where the relay stopped).
TEST(SealedMembers, FindsEachStreamAfterTheOneBefore) {
  const seal_header first = header_of(100, 7), second = header_of(55, 3);
  const bytes source = bytes_of(first) + to_bytes("coded 1") + bytes_of(second) + to_bytes("c 2");
  for (const bool positioned : {true, false}) {
    SCOPED_TRACE(positioned ? "a file" : "a pipe");
    temp_dir dir;
    write_file(dir.file("source"), source);
    owned_fd fd(::open(dir.file("source").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.fd, 0);
    std::int64_t start = seal_header_size;
    // A pipe stands where the relay has taken the first stream to its end.
    if (!positioned) {
      ASSERT_EQ(::lseek(fd.fd, start + 7, SEEK_SET), start + 7);
    }
    sealed_members members;
    members.header = first;
    std::string failure;
    ASSERT_EQ(members.advance(fd.fd, positioned, start, 7, 100, failure),
              sealed_members::step::next);
    EXPECT_EQ(start, static_cast<std::int64_t>(seal_header_size * 2 + 7));
    EXPECT_EQ(members.header->source_length, 55u);
    EXPECT_EQ(members.header->coded_length, 3u);
    EXPECT_EQ(members.coded_before, seal_header_size + 7);
    EXPECT_EQ(members.decoded_before, 100u);
    if (!positioned) {
      ASSERT_EQ(::lseek(fd.fd, start + 3, SEEK_SET), start + 3);
    }
    EXPECT_EQ(members.advance(fd.fd, positioned, start, 3, 55, failure), sealed_members::step::end);
    EXPECT_EQ(failure, "");
  }
}

// The offset is where the bytes that are not a third stream begin: after two streams of 44 and
// 42 bytes, their headers included.
TEST(SealedMembers, TellsWhatFollowsAStreamWhenItIsNoSealedStream) {
  const seal_header first = header_of(10, 4), second = header_of(5, 2);
  bytes damaged = bytes_of(header_of(1, 1));
  damaged[20] ^= 1;
  struct after_case {
    const char* name;
    bytes after;
    std::string failure;
  };
  const after_case cases[] = {
      {"other bytes", to_bytes("plain text after the stream"),
       "the bytes after its sealed stream at offset 86 are not a sealed stream"},
      {"a header cut short", bytes(seal_magic.begin(), seal_magic.end()),
       "the bytes after its sealed stream at offset 86 are not a sealed stream (the sealed "
       "header is cut short (8 of 40 bytes))"},
      {"a damaged header", damaged,
       "the bytes after its sealed stream at offset 86 are not a sealed stream (the sealed "
       "header is damaged (its checksum does not match))"},
  };
  for (const after_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir.file("source"),
               bytes_of(first) + to_bytes("abcd") + bytes_of(second) + to_bytes("xy") + c.after);
    owned_fd fd(::open(dir.file("source").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.fd, 0);
    sealed_members members;
    members.header = first;
    std::int64_t start = seal_header_size;
    std::string failure;
    ASSERT_EQ(members.advance(fd.fd, true, start, 4, 10, failure), sealed_members::step::next);
    EXPECT_EQ(members.advance(fd.fd, true, start, 2, 5, failure), sealed_members::step::damaged);
    EXPECT_EQ(failure, c.failure);
    // Nothing moves on to a stream that is not there.
    EXPECT_EQ(start, static_cast<std::int64_t>(2 * seal_header_size + 4));
    EXPECT_EQ(members.coded_before, seal_header_size + 4);
    EXPECT_EQ(members.decoded_before, 10u);
  }
}

}  // namespace
