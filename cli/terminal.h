// The terminal side of zorvak-cli: the password prompt and the progress line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Asks for a password on the controlling terminal without echo; nothing if there is none or
// a signal came while it waited. The terminal's settings are put back on every way out.
std::optional<std::string> ask_password(const std::string& prompt);

// Puts back the settings the prompt changed, if it changed any; safe in a signal handler.
void restore_terminal_after_signal() noexcept;

// "notes.txt  45%  12.3 MiB  120.3 MB/s  0:05 left" for a count of bytes of a total (0 or
// less: unknown) after some seconds, cut to the width.
std::string progress_line(const std::string& name, std::int64_t done, std::int64_t total,
                          double seconds, int width = 79);

// "1:05" or "1:02:05".
std::string clock_text(double seconds);
