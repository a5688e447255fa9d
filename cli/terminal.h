// The terminal side of zorvak-cli: the password prompt and the progress line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Asks for a password on the controlling terminal without echo; nothing if there is none.
std::optional<std::string> ask_password(const std::string& prompt);

// The progress line for a count of bytes of a known total after some seconds.
std::string progress_line(std::int64_t done, std::int64_t total, double seconds);
