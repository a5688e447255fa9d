// Standard input as a pipe: its first bytes looked at and left for the job, and the relay
// that hands the job bytes already taken, then the pipe, taking no more than its limit.
#include "files/pipes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "files/descriptors.h"
#include "tests/support/test_support.h"

namespace {

struct test_pipe {
  owned_fd out, in;
  test_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      out.reset(ends[0]);
      in.reset(ends[1]);
    }
  }
  void put(const bytes& data) const { ASSERT_TRUE(write_fully(in.fd, data.data(), data.size())); }
};

bytes read_to_end(int fd) {
  bytes all, block(4096);
  for (;;) {
    const ssize_t got = read_fully(fd, block.data(), block.size());
    if (got <= 0) return all;
    all.insert(all.end(), block.begin(), block.begin() + got);
  }
}

TEST(PeekPipe, LooksAtTheFirstBytesAndLeavesThemInThePipe) {
  struct peek_case {
    const char* name;
    bytes written;
    std::size_t asked;
    bytes seen;
  };
  const peek_case cases[] = {
      {"more than asked for", to_bytes("sealed header and the rest"), 6, to_bytes("sealed")},
      {"fewer, and the writer gone", to_bytes("abc"), 40, to_bytes("abc")},
      {"nothing, and the writer gone", {}, 40, {}},
  };
  for (const peek_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_pipe pipe;
    ASSERT_GE(pipe.out.fd, 0);
    pipe.put(c.written);
    pipe.in.reset(-1);
    bytes head;
    ASSERT_TRUE(peek_pipe(pipe.out.fd, c.asked, head));
    EXPECT_EQ(hex_of(head), hex_of(c.seen));
    EXPECT_EQ(hex_of(read_to_end(pipe.out.fd)), hex_of(c.written));
  }
}

TEST(PeekPipe, RefusesWhatIsNoPipe) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  owned_fd a(ends[0]), b(ends[1]);
  ASSERT_EQ(::write(b.fd, "xyz", 3), 3);
  bytes head;
  EXPECT_FALSE(peek_pipe(a.fd, 3, head));
}

// Sealed streams in a pipe: the relay takes one stream's coded length and leaves the next
// stream's header where the job finds it.
TEST(Relay, GivesThePrefixThenThePipeAndTakesNoMoreThanItsLimit) {
  struct relay_case {
    const char* name;
    bytes prefix;
    std::int64_t limit;
    bytes relayed;
    bytes left;
  };
  const bytes piped = to_bytes("ABCDEFGHIJ");
  const relay_case cases[] = {
      {"prefix and the whole pipe", to_bytes("xy"), -1, to_bytes("xyABCDEFGHIJ"), {}},
      {"a limit", {}, 4, to_bytes("ABCD"), to_bytes("EFGHIJ")},
      {"a limit past the pipe's end", {}, 100, piped, {}},
  };
  for (const relay_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_pipe pipe;
    ASSERT_GE(pipe.out.fd, 0);
    pipe.put(piped);
    pipe.in.reset(-1);
    std::string error;
    owned_fd relay(start_relay(pipe.out.fd, c.prefix, error, c.limit));
    ASSERT_GE(relay.fd, 0) << error;
    EXPECT_EQ(hex_of(read_to_end(relay.fd)), hex_of(c.relayed));
    EXPECT_EQ(hex_of(read_to_end(pipe.out.fd)), hex_of(c.left));
  }
}

}  // namespace
