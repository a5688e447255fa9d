// Several FILEs: one after another in this process, or -j N at once, each in a process of its
// own (the engine runs one job per process). The exit status is the worst of the files.
#pragma once

#include "cli/file_job.h"
#include "cli/options.h"

int code_files(const cli_options& options);
