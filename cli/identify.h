// zorvak-cli identify FILE...: which method made each file, as far as its decoders tell (the
// file layer's identify_bytes), as a table or one JSON document on standard output.
#pragma once

#include "cli/options.h"

// The exit status: 0 every FILE identified (or sealed), 1 a FILE unreadable, 3 a FILE that no
// method decodes plausibly; the highest of them.
int identify_files(const cli_options& options);
