// lib_error: the coding library's one way of reporting a fatal condition (2: memory was not
// available, 3: malformed coded input). It writes the fixed report to standard error and
// never returns to the codec: the job ends, the frame decides what that means for the face.
#pragma once

#include <string>

namespace lib_error_code {
inline constexpr int no_memory = 2;
inline constexpr int bad_input = 3;
}  // namespace lib_error_code

// What lib_error throws to the frame. Codecs never catch it; whatever they hold on the heap
// is owned by RAII objects and released on the way out.
struct coding_error {
  std::string report;  // the text written to standard error
  int code;
  std::string message;  // lib_error's message and routine, as the report names them
  std::string function;
};

[[noreturn]] void lib_error(const char* message, const char* function, int code);

// Whether lib_error also writes its report to standard error, for jobs on the calling thread
// (on by default; the library's callers, fuzz targets and in-memory test runs turn it off).
void set_lib_error_echo(bool echo) noexcept;
bool lib_error_echo() noexcept;

// A block of memory held in reserve while a job runs, given back when an allocation fails so
// that the job can still end with a report instead of failing again in the middle of it.
// Taking it again is quiet when memory is short.
void take_memory_cushion() noexcept;
void release_memory_cushion() noexcept;

// Writes a report to standard error unless echoing is turned off.
void echo_lib_error_report(const std::string& report) noexcept;

// The report lib_error writes for these arguments.
std::string lib_error_report(const char* message, const char* function, int code);
