#include "files/safe_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/signals.h"

namespace {

std::string base_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The start of a hidden name beside the output: its name cut short enough that the hidden
// name still fits where a name of the longest length does.
std::string hidden_base_of(const std::string& path) {
  constexpr std::size_t longest_kept = 200;
  return directory_of(path) + "/." + base_of(path).substr(0, longest_kept) + ".";
}

std::string errno_text(int number) {
  return std::strerror(number);
}

// Moves from to to unless to exists. RENAME_NOREPLACE where the filesystem has it, else a
// hard link (which fails on an existing name) and the removal of the old name.
int move_without_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

// Why the finished output could not take its name.
std::string move_failure(const std::string& final_path, int number, bool replace,
                         const std::string& replace_advice) {
  if (number == EEXIST && !replace)
    return "\"" + final_path + "\" appeared while it was being written; it was left as it is (" +
           replace_advice + ").";
  return "cannot move the output into place as \"" + final_path + "\": " + errno_text(number) + ".";
}

// The bits mode keeps beside a regular file of that name that the output is to replace: none
// that file lacks. A link that is itself replaced, or no file, narrows nothing.
mode_t narrowed(const std::string& path, mode_t mode, struct stat* old = nullptr) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return mode & 0777;
  if (old) *old = info;
  return mode & info.st_mode & 0777;
}

}  // namespace

mode_t output_mode(mode_t source_mode, bool owner_only) {
  if (!owner_only) return source_mode & 0777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0600 & ~mask;
}

std::string name_unfit(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  errno = 0;
  long most = ::pathconf(directory_of(path).c_str(), _PC_NAME_MAX);
  if (most < 0) most = NAME_MAX;  // no such folder: the creation tells what is wrong
  if (static_cast<long>(base.size()) > most || path.size() >= PATH_MAX)
    return "\"" + path + "\": " + errno_text(ENAMETOOLONG) + " (a name may have at most " +
           std::to_string(most) + " bytes here).";
  return {};
}

void pending_output::settle_permissions(mode_t mode) {
  if (fd_ < 0) return;
  struct stat old {};
  old.st_uid = static_cast<uid_t>(-1);
  const mode_t bits = narrowed(final_path_, mode, &old);
  if (old.st_uid != static_cast<uid_t>(-1)) {
    struct stat now {};
    // The replaced file's owner where we may give it (as root), else at least its group.
    if (::fstat(fd_, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd_, old.st_uid, old.st_gid) != 0) [[maybe_unused]]
      int ignored = ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
  }
  ::fchmod(fd_, bits);
}

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool pending_output::create(const std::string& final_path, mode_t mode, std::string& error) {
  discard();
  final_path_ = final_path;
  const std::string dir = directory_of(final_path);
  // An unnamed file where the filesystem has them: it gets its name only when it is complete,
  // so not even SIGKILL or a crash can leave a half-written file behind.
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    ::fchmod(fd_, narrowed(final_path, mode));
    return true;
  }
  // Else a hidden file beside the output, removed on every way out that runs code.
  std::string pattern = hidden_base_of(final_path) + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot create a file in \"" + dir + "\" for \"" + final_path +
            "\": " + errno_text(errno) + ".";
    return false;
  }
  temp_path_ = name.data();
  armed_ = arm_temp_path(temp_path_.c_str());
  ::fchmod(fd_, narrowed(final_path, mode));
  return true;
}

namespace {

// Gives the unnamed file open as fd the name to; fails with EEXIST when to exists.
int link_unnamed(int fd, const std::string& to) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  // No /proc: the direct form, which needs the right to search any directory.
  return ::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH);
}

// Names the unnamed file and moves it over the output: a hidden name beside the output first,
// as a link cannot replace a file. Runs with the stop signals held, so the hidden name never
// outlives the step.
int link_unnamed_replacing(int fd, const std::string& final_path) {
  const std::string hidden_base = hidden_base_of(final_path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string hidden =
        hidden_base + std::to_string(::getpid()) + "." + std::to_string(attempt);
    if (link_unnamed(fd, hidden) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (::rename(hidden.c_str(), final_path.c_str()) == 0) return 0;
    const int number = errno;
    ::unlink(hidden.c_str());
    errno = number;
    return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool pending_output::commit(bool replace, std::string& error, const std::string& replace_advice) {
  if (fd_ < 0) {
    error = "no output to finish.";
    return false;
  }
  if (temp_path_.empty()) return commit_unnamed(replace, error, replace_advice);
  if (::close(fd_) != 0) {
    const int number = errno;
    fd_ = -1;
    discard();
    error = "cannot finish \"" + final_path_ + "\": " + errno_text(number) + ".";
    return false;
  }
  fd_ = -1;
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
    error = move_failure(final_path_, number, replace, replace_advice);
    return false;
  }
  disarm_temp_path(armed_);
  armed_ = -1;
  temp_path_.clear();
  return true;
}

void pending_output::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    disarm_temp_path(armed_);
    armed_ = -1;
    temp_path_.clear();
  }
}

bool pending_output::commit_unnamed(bool replace, std::string& error,
                                    const std::string& replace_advice) {
  int moved;
  {
    signals_held held;
    if (stop_signal() != 0) {
      discard();
      error = "stopped.";
      return false;
    }
    moved = replace ? link_unnamed_replacing(fd_, final_path_) : link_unnamed(fd_, final_path_);
  }
  const int number = errno;
  // Closed after the link, as an unnamed file cannot be named once closed. A local
  // filesystem reports no error here; one that could has no unnamed files and takes the
  // named path above.
  const int closed = ::close(fd_);
  const int close_number = errno;
  fd_ = -1;
  if (moved != 0) {
    error = move_failure(final_path_, number, replace, replace_advice);
    return false;
  }
  if (closed != 0) {
    // The file has its name already: say so, rather than that nothing was written.
    named_ = true;
    error = "\"" + final_path_ +
            "\" was written and named, but closing it failed: " + errno_text(close_number) +
            "; check the file.";
    return false;
  }
  return true;
}
