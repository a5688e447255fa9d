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

void lib_error(const char* message, const char* function, int code) {
  std::string report = lib_error_report(message, function, code);
  if (echo_report.load()) {
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
  }
  throw coding_error{std::move(report), code};
}
