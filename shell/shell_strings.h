// The dialog's own texts, beside the engine's string table: the Stop caption, the questions
// it asks before it replaces or abandons a file, and what it says when a job cannot start.
#pragma once

#include <string>

namespace shell_string {
inline constexpr int stop_caption = 201;
inline constexpr int stopped_status = 202;
inline constexpr int replace_question = 203;
inline constexpr int close_question = 204;
inline constexpr int no_memory_for_job = 205;
inline constexpr int password_filter = 206;
inline constexpr int all_files_filter = 207;
inline constexpr int usage = 208;
inline constexpr int compare_needs_source = 209;
inline constexpr int compare_unreadable = 210;
inline constexpr int not_a_regular_file = 211;
inline constexpr int compared_method_unknown = 212;
inline constexpr int advice_other_dest = 230;
inline constexpr int advice_choose_method = 231;
inline constexpr int sealed_method_status = 232;
inline constexpr int advice_replace = 233;
inline constexpr int failed_status = 234;
inline constexpr int failed_kept_status = 235;
inline constexpr int close_after_naming_question = 236;
inline constexpr int advice_folder_source = 237;
inline constexpr int advice_special_source = 238;
inline constexpr int dest_needed = 239;
inline constexpr int folder_not_shown = 240;
inline constexpr int compare_choice_during_job = 241;
inline constexpr int identify_needs_source = 242;
inline constexpr int identify_unreadable = 243;
}  // namespace shell_string

// The text under this ID in the dialog's table, or an empty text when it has none there.
std::string shell_string_table(int id);
