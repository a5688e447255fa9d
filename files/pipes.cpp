#include "files/pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "files/descriptors.h"
#include "files/signals.h"

namespace {

constexpr std::size_t relay_block = 1 << 16;

}  // namespace

void widen_pipe(int fd) {
  constexpr int pipe_size = 1 << 20;
  ::fcntl(fd, F_SETPIPE_SZ, pipe_size);
}

// tee copies what the pipe holds into a pipe of our own, from which the bytes are read.
bool peek_pipe(int fd, std::size_t size, std::vector<std::uint8_t>& head) {
  int copy[2];
  if (::pipe2(copy, O_CLOEXEC) != 0) return false;
  owned_fd copy_out(copy[0]), copy_in(copy[1]);
  head.clear();
  for (;;) {
    const ssize_t got = ::tee(fd, copy_in.fd, size, 0);
    if (got < 0 && errno == EINTR && stop_signal() == 0) continue;
    if (got < 0) return false;
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(got));
    if (got > 0 && read_fully(copy_out.fd, seen.data(), seen.size()) != got) return false;
    head = std::move(seen);
    if (got == 0 || static_cast<std::size_t>(got) >= size) return true;
    // Fewer bytes than asked for so far: the writer may still send more, or may be done.
    pollfd state{fd, POLLIN, 0};
    ::poll(&state, 1, 0);
    // Once the writer is gone, what the pipe holds is all there is.
    if ((state.revents & POLLHUP) != 0) return true;
    if (stop_signal() != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int start_relay(int from, std::vector<std::uint8_t> prefix, std::string& error,
                std::int64_t limit) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    error = "cannot relay standard input: " + std::string(std::strerror(errno)) + ".";
    return -1;
  }
  const int out = ends[1];
  // The block is allocated before the thread starts, where a lack of memory can be reported.
  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(relay_block);
  } catch (...) {
    ::close(ends[0]);
    ::close(out);
    throw;
  }
  std::thread([from, out, limit, prefix = std::move(prefix), block = std::move(buffer)]() mutable {
    auto send_all = [out](const std::uint8_t* data, std::size_t size) {
      while (size > 0) {
        const ssize_t put = ::send(out, data, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
      }
      return true;
    };
    if (send_all(prefix.data(), prefix.size())) {
      std::int64_t left = limit;
      while (left != 0) {
        std::size_t want = block.size();
        if (left > 0) want = static_cast<std::size_t>(std::min<std::int64_t>(left, relay_block));
        const ssize_t got = ::read(from, block.data(), want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (left > 0) left -= got;
        // A job that has stopped reading no longer takes the bytes; the rest of this stream is
        // still taken from the pipe, so that what follows it is where it belongs.
        if (!send_all(block.data(), static_cast<std::size_t>(got)) && left < 0) break;
      }
    }
    ::close(out);
  }).detach();
  return ends[0];
}
