// The string table: every text the user sees, by ID.
#pragma once

#include <string>

namespace string_id {
inline constexpr int about_menu_item = 101;
inline constexpr int unable_to_open = 103;
inline constexpr int encoding = 104;
inline constexpr int idle = 105;
inline constexpr int decoding = 106;
inline constexpr int position_reset = 107;
inline constexpr int drop_outside = 108;
inline constexpr int heading_selected = 109;
inline constexpr int no_routine = 110;
inline constexpr int nibble_irreversible = 111;
inline constexpr int password_needed = 112;
inline constexpr int same_file = 113;
inline constexpr int not_regular = 114;
inline constexpr int read_failed = 115;
inline constexpr int write_failed = 116;
inline constexpr int job_running = 117;
inline constexpr int source_too_long = 118;
inline constexpr int no_method = 119;
inline constexpr int source_open_failed = 120;
inline constexpr int dest_open_failed = 121;
inline constexpr int password_file_unreadable = 122;
inline constexpr int source_changed = 123;
inline constexpr int source_needs_file = 124;
inline constexpr int stopped = 125;
inline constexpr int out_of_memory = 126;
inline constexpr int output_limit_passed = 127;
}  // namespace string_id

// The text under this ID, or an empty text when the table has none.
std::string string_table(int id);

// printf-style filling of a table text's %s fields, in order (nothing else is expanded).
std::string fill_text(const std::string& format, std::initializer_list<std::string> values);
