// zorvak-cli compare: every method that has an encoder, run on one FILE side by side. Each
// method's encode, decode and byte-for-byte check runs in a worker process of its own (the
// engine runs one job per process), its coded data in an unnamed temporary file; the parent
// gathers the rows and writes them as a table, CSV, JSON or JSON lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

// Runs the comparison the options describe; the exit status (0 every row sound, 1 a row
// FAILED or the source unreadable; a signal ends the process as killed by it).
int compare_methods(const cli_options& options);

// The worker's side: one method (-m) on the FILE, the result written to --result-fd.
int compare_worker(const cli_options& options);

enum class round_trip { verified, no_decoder, failed };

// One method's outcome.
struct compare_row {
  MethodIndex method = -1;
  round_trip trip = round_trip::failed;
  std::optional<std::uint64_t> coded_size;  // none when the encode failed
  std::optional<double> encode_seconds;
  std::optional<double> decode_seconds;  // none without a decoder or when the round trip failed
  std::string reason;                    // why it FAILED; empty otherwise
};

// The one-line form a worker hands its parent, and back.
std::string row_to_line(const compare_row& row);
std::optional<compare_row> row_from_line(MethodIndex method, const std::string& line);

// What the report says about the comparison as a whole.
struct compare_report {
  std::string source;        // absolute path, or "-" for standard input
  std::string shown_source;  // as the user named it
  std::uint64_t size = 0;
  int methods = 0;
  int jobs = 1;
  // The password of Add/Sub and XOR when it is the fixed throwaway one; none when the user
  // gave one (it is never shown).
  std::optional<std::string> password;
  std::string password_from;  // "fixed", "file" or "environment"
  double seconds = 0;
};

// The pieces of the report. Rows are sorted by coded size by sort_rows; best_row is the
// smallest sound one (verified or no decoder), or none.
void sort_rows(std::vector<compare_row>& rows);
std::optional<std::size_t> best_row(const std::vector<compare_row>& rows);

std::string jsonl_start(const compare_report& report);
std::string jsonl_row(const compare_report& report, const compare_row& row);
std::string jsonl_end(const std::vector<compare_row>& rows, double seconds);
std::string json_document(const compare_report& report, const std::vector<compare_row>& rows);
std::string csv_text(const compare_report& report, const std::vector<compare_row>& rows);
std::string table_text(const compare_report& report, const std::vector<compare_row>& rows);

// A JSON string literal for text, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string json_string(const std::string& text);
