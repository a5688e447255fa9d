/*
 * Shows the headers of sealed files and, separately, the method table. list_files first runs
 * read_one over all the files, keeping either a header or a problem for each, then prints the
 * table or the JSON on standard output and finally reports the problems on standard error. Nothing
 * is decoded and no checksum is computed; the one check beyond the header itself compares the
 * coded length with the size of a regular file. print_methods stands apart and walks method_table
 * for its listing.
 */
#include "cli/list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/code_file.h"
#include "cli/compare.h"
#include "files/printable.h"
#include "files/seal.h"

namespace {

// One FILE: its header, or why there is none to show.
struct listed {
  std::string file;
  // Can be set together with a problem: when the coded length disagrees with the file size, the
  // header was already read, so the file still gets its row and is reported as well.
  std::optional<seal_header> header;
  std::uint64_t file_size = 0;
  int status = 0;
  std::string problem;  // what is wrong, for the message and the JSON
};

// Padded to eight digits, so 255 gives "000000ff" and the checksum columns line up.
std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

std::string ratio_text(const seal_header& h) {
  if (h.source_length == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.4f",
                static_cast<double>(h.coded_length) / static_cast<double>(h.source_length));
  return text;
}

// Reads the header of one file; regular files only (standard input as -), since the check
// of the coded length against the file's size needs a size.
listed read_one(const std::string& file) {
  listed one;
  one.file = file;
  const bool from_stdin = file == "-";
  const std::string shown = from_stdin ? "standard input" : quoted(file);
  // Fills in the problem and returns a copy of the record as it stands, with any header read so
  // far. The text carries no final period, because the JSON uses it as it is and list_files adds
  // the period for its report.
  auto fail = [&](int status, std::string problem) {
    one.status = status;
    one.problem = std::move(problem);
    return one;
  };
  // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer, so the file type
  // check below gets to refuse it. O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = from_stdin ? STDIN_FILENO
                            : ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(1, "cannot open " + shown + ": " + std::strerror(errno));
  // Closes the file on every return below, but leaves standard input open, as owned_fd skips
  // descriptors 0 to 2.
  owned_fd handle(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(1, "cannot read " + shown + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return fail(1, shown + " is a directory; give the files in it");
  if (!S_ISREG(info.st_mode) && !from_stdin)
    return fail(1, shown + " is not a regular file; list reads the header of a sealed file");
  std::array<std::uint8_t, seal_header_size> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    // pread starts at the beginning of the file even when standard input is a redirected file
    // already read in part, and it does not move the shared position. A pipe has no offsets and
    // needs plain read.
    const ssize_t part = S_ISREG(info.st_mode) ? ::pread(fd, head.data() + got, head.size() - got,
                                                         static_cast<off_t>(got))
                                               : ::read(fd, head.data() + got, head.size() - got);
    if (part < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (part < 0) return fail(1, "cannot read " + shown + ": " + std::strerror(errno));
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  // Covers only the bytes that were read, so the zeros left in the array after a short file are
  // not taken for header data.
  const std::span<const std::uint8_t> bytes(head.data(), got);
  // Tested before the header is parsed, so that an ordinary file is called "not sealed" and only
  // one that starts as sealed can be called damaged. Both give 3, while a file that cannot be read
  // gives 1.
  if (!has_seal_magic(bytes))
    return fail(3, shown +
                       " is not a sealed file (it does not start as one); list shows the "
                       "headers of files written with encode --seal");
  std::string error;
  one.header = read_seal_header(bytes, error);
  if (!one.header) return fail(3, shown + " is damaged: " + error);
  if (S_ISREG(info.st_mode)) {
    one.file_size = static_cast<std::uint64_t>(info.st_size);
    // std::min keeps the unsigned subtraction at 0 for a file smaller than a header instead of
    // wrapping round to a huge number.
    const std::uint64_t coded =
        one.file_size - std::min<std::uint64_t>(one.file_size, seal_header_size);
    if (coded != one.header->coded_length)
      return fail(3, shown + " is damaged: it holds " + std::to_string(coded) +
                         " coded bytes, its header records " +
                         std::to_string(one.header->coded_length));
  } else {
    // A pipe has no size to compare with, so this is what the header implies, not a measured size.
    one.file_size = one.header->coded_length + seal_header_size;
  }
  return one;
}

std::string json_of(const listed& one) {
  std::string text = "{\"file\":" + json_string(one.file == "-" ? "-" : one.file);
  // The method, size and checksum fields appear only with a header, while "file", "status" and
  // "error" are written for every file. "verified" is a constant false, because the checksums are
  // copied from the header and not tested against the data.
  if (one.header) {
    const seal_header& h = *one.header;
    const method_entry& entry = method_table()[h.method];
    text += ",\"method\":" + json_string(entry.text) + ",\"alias\":" + json_string(entry.alias) +
            ",\"index\":" + std::to_string(h.method) +
            ",\"source_size\":" + std::to_string(h.source_length) +
            ",\"coded_size\":" + std::to_string(h.coded_length) +
            ",\"file_size\":" + std::to_string(one.file_size) +
            ",\"ratio\":" + (h.source_length ? ratio_text(h) : std::string("null")) +
            ",\"check\":\"crc32c\",\"source_crc32c\":\"" + hex32(h.source_crc) +
            "\",\"coded_crc32c\":\"" + hex32(h.coded_crc) + "\",\"verified\":false";
  }
  text += ",\"status\":" + std::to_string(one.status);
  text += ",\"error\":" + (one.problem.empty() ? std::string("null") : json_string(one.problem));
  return text + "}";
}

}  // namespace

int list_files(const cli_options& o) {
  std::vector<listed> all;
  int status = 0;
  for (const std::string& file : o.files) {
    all.push_back(read_one(file));
    // One bad file does not stop the others; the highest status becomes the exit status.
    status = std::max(status, all.back().status);
  }
  if (o.format == compare_format::json) {
    std::string text = "{\"files\":[";
    for (std::size_t i = 0; i < all.size(); ++i)
      text += std::string(i ? "," : "") + "\n  " + json_of(all[i]);
    text += "\n]}\n";
    std::fputs(text.c_str(), stdout);
  } else {
    std::printf("%-13s %12s %12s %7s  %-7s %-10s %-10s %s\n", "method", "coded", "source", "ratio",
                "check", "source-crc", "coded-crc", "file");
    std::uint64_t coded = 0, source = 0;
    int shown = 0;
    for (const listed& one : all) {
      if (!one.header) continue;
      const seal_header& h = *one.header;
      std::printf("%-13s %12llu %12llu %7s  %-7s %-10s %-10s %s\n", method_table()[h.method].text,
                  static_cast<unsigned long long>(h.coded_length),
                  static_cast<unsigned long long>(h.source_length), ratio_text(h).c_str(), "crc32c",
                  hex32(h.source_crc).c_str(), hex32(h.coded_crc).c_str(),
                  one.file == "-" ? "(standard input)" : printable(one.file).c_str());
      coded += h.coded_length;
      source += h.source_length;
      ++shown;
    }
    if (shown > 1) {
      // A header made up only to reuse ratio_text, which needs just the two lengths. The result is
      // the ratio of the sums, not the mean of the ratios: 10 of 100 and 900 of 900 bytes give
      // 910/1000, or 0.9100.
      seal_header total;
      total.coded_length = coded;
      total.source_length = source;
      std::printf("%-13s %12llu %12llu %7s  (%d files)\n", "total",
                  static_cast<unsigned long long>(coded), static_cast<unsigned long long>(source),
                  ratio_text(total).c_str(), shown);
    }
  }
  // Problems are reported in both formats and go to standard error, so the JSON on standard output
  // stays parseable.
  for (const listed& one : all)
    if (one.status != 0) report(one.status, one.problem + ".");
  return status;
}

void print_methods(const cli_options& o) {
  if (o.format == compare_format::json) {
    std::string text = "{\"methods\":[";
    std::string group;
    MethodIndex index = 0;
    bool first = true;
    for (const method_entry& entry : method_table()) {
      if (entry.is_heading()) {
        // "-- Compression --" names the group of the methods under it.
        group = entry.text;
        // Trims dashes and spaces from both ends only, so a hyphen inside a name survives. For "--
        // Compression --" begin is 3 and end is 13, and the 11 characters between them are kept. A
        // heading of nothing but dashes gives an empty group.
        const auto begin = group.find_first_not_of("- ");
        const auto end = group.find_last_not_of("- ");
        group = begin == std::string::npos ? "" : group.substr(begin, end - begin + 1);
      } else {
        text += std::string(first ? "" : ",") + "\n  {\"index\":" + std::to_string(index) +
                ",\"method\":" + json_string(entry.text) +
                ",\"alias\":" + json_string(entry.alias) + ",\"group\":" + json_string(group) +
                ",\"encode\":" + (entry.can(job_direction::encode) ? "true" : "false") +
                ",\"decode\":" + (entry.can(job_direction::decode) ? "true" : "false") +
                ",\"password\":" + (entry.needs_password() ? "true" : "false") + "}";
        first = false;
      }
      // Headings are counted too, so the printed index is the entry's position in method_table,
      // the same number that list_files writes as "index" and uses to look up a method.
      ++index;
    }
    text += "\n]}\n";
    std::fputs(text.c_str(), stdout);
    return;
  }
  std::printf("%5s  %-18s %-8s %-7s %-7s %s\n", "index", "method", "alias", "encode", "decode",
              "password");
  MethodIndex index = 0;
  for (const method_entry& entry : method_table()) {
    // A heading keeps its dashes here and fills only the first two columns, as it has no alias and
    // codes nothing.
    if (entry.is_heading())
      std::printf("%5d  %-18s\n", index, entry.text);
    else
      std::printf("%5d  %-18s %-8s %-7s %-7s %s\n", index, entry.text, entry.alias,
                  entry.can(job_direction::encode) ? "yes" : "no",
                  entry.can(job_direction::decode) ? "yes" : "no",
                  entry.needs_password() ? "yes" : "no");
    ++index;
  }
}
