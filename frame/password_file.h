// Password files, read as the dialog's password file button and the command line's -p both
// read them, so one file gives one key everywhere: the bytes up to the first zero byte, with
// each CR LF taken as LF (the text-mode reading that keys made from such files rely on).
#pragma once

#include <string>

// True and the password on success; false with errno set when the file cannot be read.
bool read_password_file(const std::string& path, std::string& password);

// The same rule applied to bytes already read.
std::string password_from_bytes(const std::string& bytes);
