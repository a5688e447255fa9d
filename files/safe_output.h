// An output file that appears under its name only once it is complete: it is written as an
// unnamed file in the same directory (a hidden temporary file where the filesystem has no
// unnamed ones) and linked or moved into place at the end. Without replace, the step fails
// when a file of that name has appeared meanwhile, however late.
#pragma once

#include <sys/types.h>

#include <string>

class pending_output {
 public:
  pending_output() = default;
  ~pending_output() { discard(); }
  pending_output(const pending_output&) = delete;
  pending_output& operator=(const pending_output&) = delete;

  // Creates the temporary file beside final_path with the given permission bits (narrowed to
  // those of a file it is to replace); false with the reason in error.
  bool create(const std::string& final_path, mode_t mode, std::string& error);
  // Gives the file its final permission bits: mode, but never more than the file of its name
  // has now (a replaced file is never widened), and that file's owner and group where the
  // process may give them. Called just before commit.
  void settle_permissions(mode_t mode);
  int fd() const noexcept { return fd_; }
  const std::string& final_path() const noexcept { return final_path_; }

  // Closes the file and moves it to its name; false with the reason in error (then the
  // temporary file is gone and nothing under the name was changed).
  // A name that appeared meanwhile is told with replace_advice ("give -f to replace it").
  bool commit(bool replace, std::string& error,
              const std::string& replace_advice = "give -f to replace it");
  // Removes the temporary file.
  void discard() noexcept;
  // Whether a commit that failed had named the file all the same (a failed close after it).
  bool named() const noexcept { return named_; }

 private:
  bool commit_unnamed(bool replace, std::string& error, const std::string& replace_advice);

  int fd_ = -1;
  bool named_ = false;
  std::string temp_path_;
  int armed_ = -1;  // the stop handler's slot for temp_path_
  std::string final_path_;
};

// The directory part of a path ("." for a bare name).
std::string directory_of(const std::string& path);

// The permission bits of a new output: the source's, or only its owner's (0600 less the
// umask) for an output that must not be readable by others, a password decode's plaintext.
mode_t output_mode(mode_t source_mode, bool owner_only);

// Why an output of this name cannot be made, before any work: a name longer than its
// filesystem takes ("File name too long"); empty when it may be made.
std::string name_unfit(const std::string& path);
