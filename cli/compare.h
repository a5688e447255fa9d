// zorvak-cli compare: every method that has an encoder, run on one FILE side by side through
// the file layer's comparison (files/compare.h), on -j threads of this process; the rows are
// written as a table, CSV, JSON or JSON lines.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "files/compare.h"

// Runs the comparison the options describe; the exit status (0 every row sound, 1 a row
// FAILED or the source unreadable; a signal ends the process as killed by it).
int compare_methods(const cli_options& options);

// The command line's forms of the report (the CSV form is the file layer's compare_csv).
std::string jsonl_start(const compare_report& report);
std::string jsonl_row(const compare_report& report, const compare_row& row);
std::string jsonl_end(const std::vector<compare_row>& rows, double seconds);
std::string json_document(const compare_report& report, const std::vector<compare_row>& rows);
std::string table_text(const compare_report& report, const std::vector<compare_row>& rows);

// A JSON string literal for text, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string json_string(const std::string& text);
