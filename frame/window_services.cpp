/*
 * Gives backends an overridable default text lookup, which message_box(int) also goes through.
 */
#include "frame/window_services.h"

#include "frame/strings.h"

std::string window_services::load_string(int string_id) {
  return string_table(string_id);
}
