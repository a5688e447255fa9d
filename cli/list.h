// zorvak-cli list FILE...: what the header of each sealed file records (method, sizes, ratio,
// checksums), read without decoding anything.
#pragma once

#include "cli/options.h"

// Lists the options' files as a table or one JSON document on standard output; the exit
// status (0 all sealed and sound, 1 a file unreadable, 3 a file not sealed or damaged; the
// highest of them).
int list_files(const cli_options& options);

// The list of methods, as a table or one JSON document on standard output.
void print_methods(const cli_options& options);
