/*
 * Keeps a non-owning pointer to the main window, which set_main_window must store before
 * main_window is first called.
 */
#include "frame/window_services.h"

#include "frame/strings.h"

std::string window_services::load_string(int string_id) {
  return string_table(string_id);
}

namespace {
window_services* main_window_services = nullptr;
}

void set_main_window(window_services* services) noexcept {
  main_window_services = services;
}

window_services& main_window() noexcept {
  return *main_window_services;
}
