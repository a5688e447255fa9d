// Every method that has an encoder, run on one source side by side: each method's source is
// encoded into an unnamed temporary file, that file decoded to nowhere (where the method has a
// decoder) while every decoded byte is checked against the source, and both jobs timed. The
// methods run on a pool of threads in this process; the rows come back to the caller's thread
// as each method finishes. Both faces show the same rows: the dialog's Compare window and
// `zorvak-cli compare`, whose CSV form is written here for both.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codecs/methods.h"

enum class round_trip { verified, no_decoder, failed };

// One method's outcome.
struct compare_row {
  MethodIndex method = -1;
  round_trip trip = round_trip::failed;
  std::optional<std::uint64_t> coded_size;  // none when the encode failed
  std::optional<double> encode_seconds;
  std::optional<double> decode_seconds;  // none without a decoder or when the round trip failed
  std::string reason;                    // why it FAILED, in one line; empty otherwise
};

// "verified", "no decoder" or "FAILED".
const char* round_trip_text(round_trip trip);

// What a report says about the comparison as a whole.
struct compare_report {
  std::string source;        // absolute path, or "-" for standard input
  std::string shown_source;  // as the user named it
  std::uint64_t size = 0;    // the source's bytes
  int methods = 0;           // rows to come
  int jobs = 1;              // methods run at once
  // The password of Add/Sub and XOR when it is the fixed throwaway one; none when the user
  // gave one (it is never shown).
  std::optional<std::string> password;
  std::string password_from;  // "fixed", "file", "environment" (or a face's own word)
  double seconds = 0;         // the whole comparison
};

// What the password methods ran with, in words: "the throwaway password \"compare\"", "the
// password from -p FILE" or "the password from ZORVAK_PASSWORD".
std::string compare_password_note(const compare_report& report);

// The password the password methods run with unless the user gives one: a comparison needs
// some password, and its coded data never outlives the run.
inline constexpr const char* compare_throwaway_password = "compare";

// The methods a comparison runs, in list order: every entry with an encoder.
std::vector<MethodIndex> comparable_methods();

// The measured quantities of a row, each present only when it means something (no ratio of an
// empty source, no decode speed without a verified decode).
struct row_figures {
  std::optional<double> ratio;  // coded size / source size
  std::optional<double> saving_percent;
  std::optional<double> encode_mbps;  // source bytes (10^6) a second
  std::optional<double> decode_mbps;
};
row_figures figures_of(const compare_report& report, const compare_row& row);

// Sorts rows by coded size (a failed encode last), equal sizes in list order.
void sort_rows(std::vector<compare_row>& rows);
// The smallest sound row (verified or no decoder; ties to the earlier method), or none.
std::optional<std::size_t> best_row(const std::vector<compare_row>& rows);

// The report as comma-separated values, rows in the order given (sort them first): a header
// line "method,alias,coded_size,ratio,saving_percent,encode_mbps,decode_mbps,round_trip,reason"
// and a line per row. Numbers in the C locale (ratio 4 decimals, saving 2, speeds 1); a value
// that cannot be known is an empty field; a field holding a comma, a quote or a line end is
// quoted, its quotes doubled. A password method's empty reason says what it ran with.
std::string compare_csv(const compare_report& report, const std::vector<compare_row>& rows);

// What is running now, for a progress display.
struct compare_progress {
  std::size_t done = 0;              // rows finished
  std::size_t total = 0;             // rows in all
  std::vector<MethodIndex> running;  // in the order they started
  std::uint64_t bytes_read = 0;      // source bytes the running jobs have taken so far
  double seconds = 0;                // since the comparison started
};

struct compare_request {
  // The source: a descriptor of a regular file, and its name for messages. Each method reads
  // it through a descriptor of its own (opened again through /proc/self/fd), so its offset is
  // never moved. The caller keeps it open until compare_methods returns.
  int source_fd = -1;
  std::string source_name;
  std::string password = compare_throwaway_password;  // for Add/Sub and XOR
  std::vector<MethodIndex> methods = comparable_methods();
  int threads = 1;  // methods at once (at least 1, at most the methods)
  // Threads for one method's match finding (LZSS, LZARI, LZHUF); 0: the cores this process may
  // use, shared among the methods that run at once.
  int coding_threads = 0;
  // Set (by any thread, or a signal handler) to stop: no method starts after it, the running
  // ones end at their next buffer, and their rows are not reported.
  const std::atomic<bool>* stop = nullptr;
  // Called on the caller's thread: row as each method finishes (in the order they finish),
  // tick about every tick_ms while methods run, once each time one starts or ends, and once
  // more when the last has ended (unless stopped).
  std::function<void(const compare_row&)> row;
  std::function<void(const compare_progress&)> tick;
  int tick_ms = 100;
  // Called on the method's thread between its encode and its decode with the coded data
  // (open for reading and writing, size bytes long): a test may damage it there.
  std::function<void(const method_entry&, int fd, std::uint64_t size)> after_encode;
};

// Runs the comparison on the calling thread's behalf (it waits, delivering the callbacks) and
// returns the rows in the order they finished; after a stop, the rows finished before it.
// A method that cannot run says why in its row (no room for the coded data: where it went and
// how to give it room). A method at work holds two descriptors (its source, its coded data;
// /dev/null is shared): where the process may hold no more, a method waits until another gives
// its pair back, and only when none holds one does its row fail, naming the limit. The jobs are
// not exclusive (the dialog's one-job rule does not hold them back) and report to no window;
// lib_error's report is not echoed to standard error, it is the row's reason. A thread that
// cannot be started leaves the methods to the threads there are (with none, to the caller's).
std::vector<compare_row> compare_methods(const compare_request& request);
