// Password files, read as the dialog's password file button and the command line's -p both
// read them, so one file gives one key everywhere: the bytes up to the first zero byte, with
// each CR LF taken as LF (the text-mode reading that keys made from such files rely on).
#pragma once

#include <string>

// What read_password_file takes besides a regular file.
enum class password_pipes {
  refused,   // anything but a regular file is refused with EINVAL (a directory with EISDIR)
  accepted,  // a FIFO, a pipe or a socket too (`-p <(...)`, `-p /dev/stdin`), read to its end
};

// True and the password on success; false with errno set when the file cannot be read (EINTR
// when a signal came while a pipe was awaited, EPIPE for a pipe that has no writer and gave
// nothing). Devices are refused with EINVAL, a directory with EISDIR, more than a MiB with
// EFBIG. The bytes read are wiped once used.
bool read_password_file(const std::string& path, std::string& password,
                        password_pipes pipes = password_pipes::refused);

// The same rule applied to bytes already read.
std::string password_from_bytes(const std::string& bytes);
