#include "codec_io/error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
thread_local bool echo_report = true;

// Large enough to be mapped on its own, so that giving it back returns address space. Its
// pages are never touched, so it costs address space but no resident memory.
constexpr std::size_t cushion_size = 1 << 20;
std::atomic<void*> cushion{nullptr};
}  // namespace

void take_memory_cushion() noexcept {
  if (cushion.load()) return;
  void* block = std::malloc(cushion_size);
  if (!block) return;
  void* expected = nullptr;
  if (!cushion.compare_exchange_strong(expected, block)) std::free(block);
}

void release_memory_cushion() noexcept {
  std::free(cushion.exchange(nullptr));
}

namespace {
// Taken as the program starts, while memory is still there to take.
const bool cushion_taken = (take_memory_cushion(), true);
}  // namespace

bool lib_error_echo() noexcept {
  return echo_report;
}

void set_lib_error_echo(bool echo) noexcept {
  echo_report = echo;
}

std::string lib_error_report(const char* message, const char* function, int code) {
  std::string report = "Error occured in Tarnel: \n(C++ Exception Handling disabled)\n";
  report += message;
  report += "\nFunction: ";
  report += function;
  report += "\nCode: ";
  report += std::to_string(code);
  report += '\n';
  return report;
}

void echo_lib_error_report(const std::string& report) noexcept {
  if (!echo_report) return;
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
}

void lib_error(const char* message, const char* function, int code) {
  if (code == lib_error_code::no_memory) release_memory_cushion();
  std::string report = lib_error_report(message, function, code);
  echo_lib_error_report(report);
  throw coding_error{std::move(report), code, message, function};
}
