// Several FILEs: one after another, or -j N at once on threads of this process, each job with
// its share of the cores. The exit status is the worst of the files.
#pragma once

#include "cli/code_file.h"
#include "cli/options.h"

int code_files(const cli_options& options);

// One job per core this process may run on.
int default_job_count() noexcept;
