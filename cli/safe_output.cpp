/*
 * Builds an output under a hidden temporary name and gives it its final name only when it is
 * complete. create() opens the temporary file and arms its path for cleanup, commit() closes it
 * and moves it into place, and discard() closes and removes it. fd_ and temp_path_ carry the state
 * between these calls: -1 and an empty path mean nothing is pending.
 */
#include "cli/safe_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/signals.h"

namespace {

std::string base_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string errno_text(int number) {
  return std::strerror(number);
}

// Moves from to to unless to exists. RENAME_NOREPLACE where the filesystem has it, else a
// hard link (which fails on an existing name) and the removal of the old name.
int move_without_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // Only these errors lead to the fallback; others, such as EEXIST, reach the caller in errno.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

}  // namespace

// "a/b/out" gives "a/b", "/out" gives "/" and "out" gives ".".
std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool pending_output::create(const std::string& final_path, mode_t mode, std::string& error) {
  discard();
  final_path_ = final_path;
  // The same directory keeps the later rename within one filesystem; "a/out" gives the pattern
  // "a/.out.XXXXXX".
  std::string pattern = directory_of(final_path) + "/." + base_of(final_path) + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot create a file in \"" + directory_of(final_path) + "\" for \"" + final_path +
            "\": " + errno_text(errno) + ".";
    return false;
  }
  temp_path_ = name.data();
  arm_temp_path(temp_path_.c_str());
  ::fchmod(fd_, mode & 0777);
  return true;
}

bool pending_output::commit(bool replace, std::string& error) {
  if (fd_ < 0) {
    error = "no output to finish.";
    return false;
  }
  // close can be the first call to report a failed write, so it comes before the move.
  if (::close(fd_) != 0) {
    const int number = errno;
    // Cleared so that discard() does not close the same number twice.
    fd_ = -1;
    discard();
    error = "cannot finish \"" + final_path_ + "\": " + errno_text(number) + ".";
    return false;
  }
  fd_ = -1;
  // Held until return, so no stop is handled between the move and the disarming.
  signals_held held;
  if (stop_signal() != 0) {
    discard();
    error = "stopped.";
    return false;
  }
  const int moved = replace ? ::rename(temp_path_.c_str(), final_path_.c_str())
                            : move_without_replace(temp_path_.c_str(), final_path_.c_str());
  if (moved != 0) {
    const int number = errno;
    discard();
    if (number == EEXIST)
      error = "\"" + final_path_ +
              "\" appeared while it was being written; it was left as it "
              "is (give -f to replace it).";
    else
      error = "cannot move the output into place as \"" + final_path_ +
              "\": " + errno_text(number) + ".";
    return false;
  }
  disarm_temp_path();
  temp_path_.clear();
  return true;
}

void pending_output::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    // Disarmed after the unlink: a signal between the two still finds the name armed.
    disarm_temp_path();
    temp_path_.clear();
  }
}
