#include "frame/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "frame/strings.h"

namespace {

std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

int unnamed_file(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A filesystem without unnamed files: a named one, removed at once.
    std::string name = dir + "/zorvak-spool.XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  return fd;
}

}  // namespace

spool_source::spool_source(source_device& inner, const stop_watch& stop, std::size_t bound) {
  set_name(inner.name());
  constexpr std::size_t block = 64 * 1024;
  std::vector<octet> buffer(block);
  for (;;) {
    if (stop_requests_now() != stop.since || (stop.flag && stop.flag->load())) throw job_stopped{};
    const std::span<const octet> got = inner.read(buffer.data(), block);
    if (got.empty()) break;
    if (fd_ < 0 && memory_.size() + got.size() <= bound) {
      memory_.insert(memory_.end(), got.begin(), got.end());
    } else {
      if (fd_ < 0) {
        const std::string dir = temp_directory();
        fd_ = unnamed_file(dir);
        if (fd_ < 0)
          throw stream_error(string_id::write_failed, "a temporary file in " + dir, errno);
        spill(memory_.data(), memory_.size());
        memory_.clear();
        memory_.shrink_to_fit();
      }
      spill(got.data(), got.size());
    }
    length_ += static_cast<std::int64_t>(got.size());
  }
}

spool_source::~spool_source() {
  if (fd_ >= 0) ::close(fd_);
}

void spool_source::spill(const octet* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd_, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0)
      throw stream_error(string_id::write_failed, "a temporary file in " + temp_directory(),
                         put < 0 ? errno : ENOSPC);
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

std::span<const octet> spool_source::read(octet* buffer, std::size_t want) {
  const auto n = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(want), length_ - at_));
  if (fd_ < 0) {
    const octet* from = memory_.data() + at_;
    at_ += static_cast<std::int64_t>(n);
    return {from, n};
  }
  std::size_t got = 0;
  while (got < n) {
    const ssize_t part = ::pread(fd_, buffer + got, n - got, at_ + static_cast<off_t>(got));
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0)
      throw stream_error(string_id::read_failed, "a temporary file in " + temp_directory(),
                         part < 0 ? errno : EIO);
    got += static_cast<std::size_t>(part);
  }
  at_ += static_cast<std::int64_t>(got);
  return {buffer, got};
}
