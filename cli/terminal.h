// The terminal side of zorvak-cli: the password prompt and the progress line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Asks for a password on the controlling terminal without echo; nothing if there is none or
// a signal came while it waited. The terminal's settings are put back on every way out.
std::optional<std::string> ask_password(const std::string& prompt);

// Overwrites a secret's bytes (its whole capacity) and empties it.
void wipe(std::string& secret) noexcept;

// Puts back the settings the prompt changed, if it changed any; safe in a signal handler.
void restore_terminal_after_signal() noexcept;

// "notes.txt  45%  12.3 MiB  120.3 MB/s  0:05 left" for a count of bytes of a total (0 or
// less: unknown) after some seconds, cut to the width (0: the room progress_width gives).
std::string progress_line(const std::string& name, std::int64_t done, std::int64_t total,
                          double seconds, int width = 0);

// The columns a progress line may take on standard error's terminal, one less than its width
// (TIOCGWINSZ, else COLUMNS, else 80) so that the line never wraps.
int progress_width();

// Shows a progress line on standard error in place of the last one, and takes it away at the
// end. A terminal that knows no escape codes (TERM=dumb, or none) gets a carriage return and
// spaces instead of the code that clears the rest of the line.
void show_progress(const std::string& line);
void clear_progress();

// "1:05" or "1:02:05".
std::string clock_text(double seconds);
