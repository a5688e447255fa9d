// Where the Huffman encoder's trace lines go: nowhere unless --trace=FILE asks for them. The
// file is checked before any job (not a source or an output of the command, not a symbolic
// link, not an existing file unless -f is given) and created only when the first trace line
// is written, so that a command that fails before its job leaves no trace file behind.
#pragma once

#include <cstdio>

#include "cli/options.h"

// Sets the trace sink the options ask for; false with the message written (a usage error).
bool set_up_trace(const cli_options& options);

// Where the trace lines go (null: nowhere), for a job that traces on a setting of its own.
std::FILE* trace_sink() noexcept;

// Flushes the trace lines; the status, or 1 when they could not all be written (the message
// written).
int finish_trace(int status);
