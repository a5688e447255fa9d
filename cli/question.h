// A yes-or-no question on the controlling terminal, as gzip and zstd ask before they replace a
// file.
#pragma once

#include <string>

// Whether there is a terminal to ask on: standard error (where the question goes) is one, and
// the process may read from it.
bool can_ask_on_terminal();

// Writes the question and reads one line from the terminal: true for an answer that begins
// with y or Y; false for anything else, for the end of the input, or when a stop signal came.
bool ask_yes_no(const std::string& question);
