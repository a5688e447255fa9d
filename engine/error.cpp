/*
 * Builds the text report of a coding failure, echoes it to stderr unless that is switched off, and
 * throws it with its code as a coding_error. The switch is one flag for the whole process, so
 * turning it off silences every thread.
 */
#include "engine/error.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<bool> echo_report{true};
}

void set_lib_error_echo(bool echo) noexcept { echo_report.store(echo); }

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
  if (!echo_report.load()) return;
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
}

void lib_error(const char* message, const char* function, int code) {
  std::string report = lib_error_report(message, function, code);
  echo_lib_error_report(report);
  throw coding_error{std::move(report), code};
}
