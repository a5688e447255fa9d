/*
 * Keeps the dialog's own texts in a constant array and looks them up by number. Callers either
 * show a text as it is or first pass it to fill_text with values for its %s places. The array is
 * never written, so a lookup changes no shared state and needs no earlier set-up call.
 */
#include "shell/shell_strings.h"

namespace {

struct table_entry {
  // Must be unique in the table: the lookup stops at the first match, so a second row with the
  // same number would never be returned.
  int id;
  // Points at a string literal, so nothing has to free it.
  const char* text;
};

// The order of %s matters to callers: compare_unreadable is given the path, then the reason. That
// reason, such as not_a_regular_file, lands before a full stop, so it carries none itself. The
// dialog's on_timer compares the status label with the stopped and failed texts, so a running
// status must not share their wording.
constexpr table_entry table[] = {
    {shell_string::stop_caption, "St&op"},
    {shell_string::stopped_status, "Stopped; no output"},
    {shell_string::replace_question, "\"%s\" already exists. Replace it?"},
    {shell_string::close_question,
     "A job is still running. Stop it and close Zorvak? Its unfinished output will be "
     "discarded, and a file it was to replace is kept as it was."},
    {shell_string::no_memory_for_job,
     "The job could not start because memory ran out. Close other programs and try again; no "
     "file was touched."},
    {shell_string::password_filter, "Password Files (*.PW)"},
    {shell_string::all_files_filter, "All Files (*)"},
    {shell_string::usage,
     "Usage: zorvak [FILE]\n"
     "   or: zorvak --trace TRACE_FILE [FILE]\n"
     "Starts Zorvak, with FILE as the source file.\n"
     "  --trace TRACE_FILE  write the Huffman encoder's trace lines to TRACE_FILE, a new file\n"
     "                      (\"-\" for the standard output)\n"
     "  --help              show this text\n"
     "  --version           show the version"},
    {shell_string::compare_needs_source,
     "Compare Methods codes the file in the Source File box with every method. Enter or choose "
     "a source file first."},
    {shell_string::compare_unreadable,
     "The methods cannot be compared on \"%s\": %s. Choose a file that can be read."},
    {shell_string::not_a_regular_file, "it is not a regular file"},
    {shell_string::compared_method_unknown,
     "\"%s\" is not in this Zorvak's method list, so it cannot be selected. Zorvak and "
     "zorvak-cli may come from different versions."},
    {shell_string::advice_other_dest, "choose another destination"},
    {shell_string::advice_choose_method, "choose a method"},
    {shell_string::sealed_method_status, "Sealed: %s"},
    {shell_string::advice_replace, "start the job again to be asked about replacing it"},
    {shell_string::failed_status, "Failed; no output"},
    {shell_string::failed_kept_status, "Failed; output kept"},
    {shell_string::close_after_naming_question,
     "The job has just put \"%s\" in place, so there is nothing left to stop. Close Zorvak?"},
    {shell_string::advice_folder_source,
     "choose a file in it with the ... button beside the Source File box"},
    {shell_string::advice_special_source,
     "choose a regular file with the ... button beside the Source File box"},
    {shell_string::folder_not_shown,
     "The folder \"%s\" could not be shown: no file manager answered. Open it from your "
     "desktop's file manager."},
    {shell_string::compare_choice_during_job,
     "A job is running with the method shown. Choose \"%s\" once it has ended, or press Stop "
     "first."},
    {shell_string::identify_needs_source,
     "Identify Method tries every decoder on the file in the Source File box. Enter or choose "
     "a source file first."},
    {shell_string::identify_unreadable,
     "The method of \"%s\" cannot be identified: %s. Choose a file that can be read."},
    {shell_string::dest_needed,
     "No destination file is named. Type one into the Dest. File box, or choose one with the "
     "... button beside it."},
};

}  // namespace

std::string shell_string_table(int id) {
  // Rows need not be sorted: 239 stands after 243 and is still found.
  for (const auto& entry : table)
    if (entry.id == id) return entry.text;
  // An unknown number gives an empty text, which source_refusal's callers would take as no
  // refusal.
  return {};
}
