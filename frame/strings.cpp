/*
 * Turns a numeric id into one of the program's fixed texts and puts values into its %s places. A
 * caller takes the format from string_table and passes it to fill_text, with the values in the
 * order their places stand in the text. The table is constant, and neither function keeps state
 * between calls.
 */
#include "frame/strings.h"

#include <initializer_list>
#include <utility>

namespace {

struct table_entry {
  int id;
  const char* text;
};

// Ids may stand in any order but must differ, since the first match wins. The count and order of
// %s are a contract with the callers that the compiler does not check: 118 takes the source, the
// byte count, then the method.
constexpr table_entry table[] = {
    {101, "&About Zorvak..."},
    {103, "Unable to open one or both of the files."},
    {104, "Encoding..."},
    {105, "Idle"},
    {106, "Decoding..."},
    {107, "Position Reset"},
    {108,
     "Do you really want to drop the file right there?  Please drop it in the destination or "
     "source edit boxes!"},
    {109,
     "\"%s\" is a heading of the method list, not a method. Choose one of the methods below it."},
    {110, "The method \"%s\" has no %s, so no job was started. Choose another method."},
    {111,
     "Nibble-Byte encoding drops bit 2 of every byte, so a Nibble-Byte file cannot be decoded. "
     "No job was started."},
    {112,
     "The method \"%s\" needs a password. Type one into the password box or load a password "
     "file, then start the job again."},
    {113,
     "The source and the destination are the same file, \"%s\". Choose another destination; "
     "the file was not touched."},
    {114,
     "The source \"%s\" is not a regular file. Choose a file, not a directory or a device; the "
     "destination was not touched."},
    {115, "The source \"%s\" could not be read: %s. The job was stopped."},
    {116,
     "The destination \"%s\" could not be written: %s. The job was stopped. Free some space or "
     "choose another place."},
    {117, "A job is already running. Wait until it has ended, then start the next one."},
    {118,
     "The source \"%s\" holds %s bytes, more than the method \"%s\" can record (at most "
     "4294967295). Choose another method; the destination was not touched."},
    {119, "No method is selected. Choose one from the method list."},
    {120, "Cannot open the source \"%s\": %s."},
    {121, "Cannot open the destination \"%s\": %s."},
    {122, "The password file \"%s\" could not be read: %s. The password was left as it was."},
    {123,
     "The source \"%s\" changed while it was being read: %s. The job was stopped. Run the job "
     "again once nothing writes to the file."},
    {124,
     "The source \"%s\" is not a regular file of known size (a pipe, a device or a file like "
     "those under /proc), and the method \"%s\" reads its source twice or needs its length "
     "first. Copy it to a regular file and code that; the destination was not touched."},
    {125, "The job was stopped."},
    {126, "Memory ran out: %s. The job was stopped; close other programs and try again."},
    {127,
     "The source \"%s\" decodes to more than the %s bytes it can give: it is damaged, or not "
     "coded with this method. The job was stopped."},
    // Tooltips, each under its control's own ID.
    {1, "Dismisses the dialog, saving any changes."},
    {1000, "Specifies the source file to be encoded or decoded."},
    {1001, "Specifies the destination file to write the encoded or decoded data to"},
    {1002, "Allows you to browse for a source file."},
    {1003, "Allows you to browse for a destination file."},
    {1004, "Choose the compression/encryption/plain text method to use."},
    {1005, "Encodes the source file to the destination file using the selected method."},
    {1006, "Allows you to browse for a password file."},
    {1007, "Decodes the source file to the destination file using the selected method."},
    {1008, "Specify a password for XOR and Add/Sub encryption."},
    {1009, "The status of Zorvak is displayed here."},
    {1010, "How many bytes have been read so far."},
    {1011, "How many bytes have been written so far."},
    {1012, "Encoding or decoding progress."},
    {57670, "Displays help for Zorvak."},
};

}  // namespace

// Scans the table from the top and returns a copy. An unknown id gives an empty string, which
// fill_text leaves empty, so no error is raised.
std::string string_table(int id) {
  for (const auto& entry : table)
    if (entry.id == id) return entry.text;
  return {};
}

std::string fill_text(const std::string& format, std::initializer_list<std::string> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next != values.end()) {
      out += *next++;
      // With the loop's own step this passes both characters of %s.
      ++i;
    } else {
      // Any other % is copied, even as the last character. There is no escape: %%s with the value
      // x gives %x.
      out += format[i];
    }
  }
  return out;
}
