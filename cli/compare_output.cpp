// The command line's forms of compare's report: JSON lines, one JSON document and the table
// (the CSV form is the file layer's). Numbers are written in the C locale (a dot before the
// decimals); a value that cannot be known (a speed without a decode, a ratio of an empty source) is
// null in JSON and empty in CSV, never NaN or infinity.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cli/compare.h"
#include "files/printable.h"

namespace {

constexpr const char* replacement_character = "\xEF\xBF\xBD";

std::string fixed(double value, int decimals) {
  // snprintf cuts the text at 63 characters rather than overrun the buffer.
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A known zero is still written as a number; only a missing value becomes null, without quotes.
std::string json_number(const std::optional<double>& value, int decimals) {
  return value ? fixed(*value, decimals) : "null";
}

// The fields of a row object, without its braces.
std::string row_fields(const compare_report& report, const compare_row& row) {
  const method_entry& entry = method_table()[row.method];
  const row_figures f = figures_of(report, row);
  // The first field has no comma before it and the last none after it, so a caller can put the
  // braces, or an "event" field and a comma, around the text.
  std::string text = "\"index\":" + std::to_string(row.method);
  text += ",\"name\":" + json_string(entry.text);
  text += ",\"alias\":" + json_string(entry.alias);
  text += ",\"coded_size\":" + (row.coded_size ? std::to_string(*row.coded_size) : "null");
  text += ",\"ratio\":" + json_number(f.ratio, 4);
  text += ",\"saving_percent\":" + json_number(f.saving_percent, 2);
  text += ",\"encode_mbps\":" + json_number(f.encode_mbps, 1);
  text += ",\"decode_mbps\":" + json_number(f.decode_mbps, 1);
  text += ",\"round_trip\":" + json_string(round_trip_text(row.trip));
  text += ",\"reason\":" + json_string(row.reason);
  return text;
}

std::string best_alias_json(const std::vector<compare_row>& rows) {
  // best_row gives a position in rows as passed in, not a method index, so it holds for sorted and
  // unsorted rows alike.
  const auto best = best_row(rows);
  return best ? json_string(method_table()[rows[*best].method].alias) : "null";
}

// The text starts with a comma and so must follow another field.
std::string password_fields(const compare_report& report) {
  return ",\"password\":" + (report.password ? json_string(*report.password) : "null") +
         ",\"password_from\":" + json_string(report.password_from);
}

std::string password_method_names() {
  std::vector<std::string> names;
  for (const method_entry& entry : method_table())
    if (!entry.is_heading() && entry.needs_password()) names.emplace_back(entry.text);
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names A, B, C become "A, B and C": the second gets a comma before it, the last " and
    // ". Two names get only the " and ".
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// Bytes of one UTF-8 sequence starting at text[i], or 0 when it is not a sound one.
std::size_t utf8_length(const std::string& text, std::size_t i) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  std::uint32_t value;
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF are continuation bytes, so
  // neither is accepted as a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes would be read.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: for E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    value = value << 6 | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not sound.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // least is indexed by length. E0 80 80 gives 0, under the 0x800 that three bytes must reach, so
  // it is refused as overlong; ED A0 80 gives the surrogate 0xD800.
  if (value < least[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8_length(text, i);
    // Only one byte is skipped, so a sound character right after a bad byte is kept: FF 41 becomes
    // the replacement and "A". A cut-off E2 82 becomes two replacements.
    if (length == 0) {
      out += replacement_character;
      ++i;
      continue;
    }
    // Longer sequences are copied whole and unescaped; only single bytes below 0x80 reach the
    // switch.
    if (length > 1) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

// Each record is one line: json_string escapes newlines inside values, so a reader may split the
// stream at line ends.
std::string jsonl_start(const compare_report& report) {
  return "{\"event\":\"start\",\"source\":" + json_string(report.source) +
         ",\"size\":" + std::to_string(report.size) +
         ",\"methods\":" + std::to_string(report.methods) + password_fields(report) + "}\n";
}

std::string jsonl_row(const compare_report& report, const compare_row& row) {
  return "{\"event\":\"row\"," + row_fields(report, row) + "}\n";
}

std::string jsonl_end(const std::vector<compare_row>& rows, double seconds) {
  return "{\"event\":\"end\",\"best\":" + best_alias_json(rows) +
         ",\"seconds\":" + fixed(seconds, 3) + "}\n";
}

std::string json_document(const compare_report& report, const std::vector<compare_row>& rows) {
  std::string text =
      "{\"source\":" + json_string(report.source) + ",\"size\":" + std::to_string(report.size) +
      ",\"methods\":" + std::to_string(report.methods) + password_fields(report) + ",\n \"rows\":[";
  // The comma goes before each row but the first, so there is none after the last, which JSON
  // forbids.
  for (std::size_t i = 0; i < rows.size(); ++i)
    text += std::string(i ? "," : "") + "\n  {" + row_fields(report, rows[i]) + "}";
  text += "\n ],\n \"best\":" + best_alias_json(rows) + ",\"seconds\":" + fixed(report.seconds, 3) +
          "}\n";
  return text;
}

std::string table_text(const compare_report& report, const std::vector<compare_row>& rows) {
  char line[512];
  std::string text;
  text += std::to_string(report.methods) + " methods on \"" + printable(report.shown_source) +
          "\" (" + std::to_string(report.size) + " bytes) in " + fixed(report.seconds, 2) + " s, " +
          std::to_string(report.jobs) + " at once.\n";
  text += password_method_names() + " ran with " + compare_password_note(report) + ".\n\n";
  // The widths here must match those of the row format below, whose mark and space take the place
  // of the two leading spaces.
  std::snprintf(line, sizeof line, "  %-13s %-8s %11s %7s %8s %12s %12s  %s\n", "method", "alias",
                "coded size", "ratio", "saving", "encode MB/s", "decode MB/s", "round trip");
  text += line;
  const auto best = best_row(rows);
  // The unit is added only to a known value, so an unknown saving shows as "-" and not "-%".
  auto cell = [](const std::optional<double>& value, int decimals, const char* unit = "") {
    return value ? fixed(*value, decimals) + unit : std::string("-");
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const compare_row& row = rows[i];
    const method_entry& entry = method_table()[row.method];
    const row_figures f = figures_of(report, row);
    std::string trip = round_trip_text(row.trip);
    if (row.trip == round_trip::failed && !row.reason.empty()) trip += ": " + printable(row.reason);
    std::snprintf(line, sizeof line, "%c %-13s %-8s %11s %7s %8s %12s %12s  ",
                  best && *best == i ? '*' : ' ', entry.text, entry.alias,
                  row.coded_size ? std::to_string(*row.coded_size).c_str() : "-",
                  cell(f.ratio, 4).c_str(), cell(f.saving_percent, 2, "%").c_str(),
                  cell(f.encode_mbps, 1).c_str(), cell(f.decode_mbps, 1).c_str());
    // The round trip text is added outside the fixed buffer, as a failure reason may be of any
    // length and would be cut there.
    text += line + trip + "\n";
  }
  text += "\n";
  if (best) {
    const compare_row& row = rows[*best];
    const row_figures f = figures_of(report, row);
    // coded_size is read without a check, which relies on best_row choosing only a row that has
    // one.
    std::snprintf(line, sizeof line, "* best: %s (-m %s), %llu bytes",
                  method_table()[row.method].text, method_table()[row.method].alias,
                  static_cast<unsigned long long>(*row.coded_size));
    text += line;
    if (f.saving_percent) text += ", saving " + fixed(*f.saving_percent, 2) + "%";
    text += ".\n";
  } else {
    text += "No method passed its round trip: none is marked best.\n";
  }
  return text;
}
