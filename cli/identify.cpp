/*
 * Tells, file by file, which method most likely made it. identify_files loads a bounded head of
 * the file with read_head, lets identify_bytes work on it in another thread while the calling
 * thread watches for a stop signal, and hands the result to print_table or json_of. Tables go out
 * as each file is finished, but the JSON is gathered in one string and written after the last
 * file. The password, fetched once before the loop, and the stop flag are shared by all files. A
 * stop signal ends the run with 128 plus its number.
 */
#include "cli/identify.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

#include "cli/code_file.h"
#include "cli/compare.h"
#include "cli/passwords.h"
#include "files/identify.h"
#include "files/printable.h"
#include "files/signals.h"

namespace {

// Reads at most limit bytes of the file; whole tells whether that was all of it.
bool read_head(const std::string& file, std::vector<std::uint8_t>& bytes, bool& whole,
               std::string& error) {
  const int fd = file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + quoted(file) + ": " + std::strerror(errno) + ".";
    return false;
  }
  // The caller's buffer and flag are reset here, after the open, so a failed open leaves them as
  // they were passed in.
  bytes.clear();
  whole = false;
  std::uint8_t block[65536];
  for (;;) {
    // Asks for one byte more than the limit, since only that extra byte shows that the file goes
    // on. A file of exactly the limit leaves room for 1, the next read returns 0 and whole becomes
    // true; one byte longer and the size check below cuts the buffer back with whole still false.
    // Room is at least 1 here, so a read of 0 can only mean the end.
    const std::size_t room = identify_input_limit + 1 - bytes.size();
    const ssize_t got = ::read(fd, block, std::min(sizeof block, room));
    // An interrupted read is retried only while no stop signal is pending. With one pending it
    // falls through to the error return, and identify_files then ends without reporting the text.
    if (got < 0 && errno == EINTR && stop_signal() == 0) continue;
    if (got < 0) {
      // The message is built before the close, which may change errno.
      error = "cannot read " + quoted(file) + ": " + std::strerror(errno) + ".";
      if (fd != STDIN_FILENO) ::close(fd);
      return false;
    }
    if (got == 0) {
      whole = true;
      break;
    }
    bytes.insert(bytes.end(), block, block + got);
    if (bytes.size() > identify_input_limit) {
      bytes.resize(identify_input_limit);
      break;
    }
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return true;
}

// These words serve both the table's "not decoded" line and the JSON "result" field, so rewording
// one changes the JSON that scripts read. The switch has no default; the empty string after it
// covers a value outside the enumerators.
const char* end_text(bounded_run::end how) {
  switch (how) {
    case bounded_run::end::done:
      return "decodes";
    case bounded_run::end::malformed:
      return "malformed";
    case bounded_run::end::no_memory:
      return "out of memory";
    case bounded_run::end::output_bound:
      return "decodes past the output bound";
    case bounded_run::end::time_bound:
      return "runs past the time bound";
    case bounded_run::end::stopped:
      return "stopped";
  }
  return "";
}

// Coded size over decoded size: 250 bytes that decode to 1000 give "0.2500". An empty output gives
// "-", which is no JSON number, so json_of tests for zero itself and writes null.
std::string ratio_text(std::uint64_t coded, std::uint64_t decoded) {
  if (decoded == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.4f",
                static_cast<double>(coded) / static_cast<double>(decoded));
  return text;
}

// The evidence of a clean decode, in words.
std::string evidence(const identify_candidate& c, const identify_result& r) {
  std::string text;
  auto add = [&](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
  // A negative length means that the format declares none. The "fewer" remark needs a clear gap,
  // twice the declared length plus 64 still below the input size: for 1000 input bytes, 467
  // declared gives 998 and earns it, 468 gives 1000 and does not.
  if (c.declared >= 0)
    add("header declares " + std::to_string(c.declared) + " bytes" +
        (static_cast<std::uint64_t>(c.declared) == c.decoded ? ", as decoded"
                                                             : ", not as decoded") +
        (static_cast<std::uint64_t>(c.declared) * 2 + 64 < r.size ? ", fewer than the file holds"
                                                                  : ""));
  // With only the head of a longer file in hand, the decoder's stopping point and a re-encoding
  // prove nothing about the file, so both remarks are left out.
  if (r.whole) {
    add(c.ended_at_end ? "ends at the end of the input" : "does not end at the end of the input");
    add(!c.re_encoded  ? "too long to re-encode"
        : c.re_encodes ? "re-encodes to the same bytes"
                       : "re-encodes to other bytes");
  }
  add(c.content);
  if (c.more_regular) add("more regular than the input");
  if (c.zero_rich) add("zero bytes most frequent");
  return text;
}

std::string json_of(const std::string& file, const identify_result& r, const std::string& error) {
  std::string text = "{\"file\":" + json_string(file);
  // An unreadable file gets an object with just its name and the error; the result is still
  // default-made then and is not looked at.
  if (!error.empty()) return text + ",\"error\":" + json_string(error) + "}";
  text += ",\"size\":" + std::to_string(r.size);
  text += std::string(",\"whole\":") + (r.whole ? "true" : "false");
  text += ",\"looks_like\":" + json_string(r.kind);
  // A sealed file names its method in its header, so its candidate list is written empty and the
  // verdict comes from that name.
  if (!r.sealed_method.empty()) {
    const MethodIndex m = method_by_name(r.sealed_method);
    return text + ",\"sealed\":true,\"verdict\":" + json_string(method_table()[m].alias) +
           ",\"candidates\":[]}";
  }
  // The verdict is a position in r.candidates, not a method index, so it takes two steps to reach
  // the table entry. No verdict is written as null.
  text += ",\"sealed\":false,\"verdict\":" +
          (r.verdict ? json_string(method_table()[r.candidates[*r.verdict].method].alias)
                     : std::string("null"));
  text += ",\"candidates\":[";
  bool first = true;
  for (const identify_candidate& c : r.candidates) {
    const method_entry& entry = method_table()[c.method];
    text += std::string(first ? "" : ",") + "\n    {\"method\":" + json_string(entry.text) +
            ",\"alias\":" + json_string(entry.alias);
    first = false;
    // Each candidate's object is closed on its own path: an untried one ends after "result", a
    // failed one after a fixed score of 0, and only a finished decode carries the full set of
    // fields.
    if (!c.tried) {
      text += ",\"result\":\"needs a password\"}";
      continue;
    }
    text += ",\"result\":" + json_string(end_text(c.how));
    if (c.how != bounded_run::end::done) {
      text += ",\"reason\":" + (c.reason.empty() ? std::string("null") : json_string(c.reason)) +
              ",\"score\":0}";
      continue;
    }
    // Null stands for "not known" as opposed to false: ends_at_end when only a head was read,
    // re_encodes when no re-encoding was made, declared_length when there is none.
    text += ",\"score\":" + std::to_string(c.score) +
            ",\"decoded_bytes\":" + std::to_string(c.decoded) +
            ",\"ratio\":" + (c.decoded ? ratio_text(r.size, c.decoded) : std::string("null")) +
            ",\"declared_length\":" +
            (c.declared >= 0 ? std::to_string(c.declared) : std::string("null")) +
            ",\"ends_at_end\":" + (r.whole ? (c.ended_at_end ? "true" : "false") : "null") +
            ",\"re_encodes\":" + (c.re_encoded ? (c.re_encodes ? "true" : "false") : "null") +
            ",\"content\":" + json_string(c.content) +
            ",\"more_regular\":" + (c.more_regular ? "true" : "false") +
            ",\"zero_rich\":" + (c.zero_rich ? "true" : "false") + "}";
  }
  return text + "\n  ]}";
}

void print_table(const std::string& file, const identify_result& r) {
  const std::string name = file == "-" ? "standard input" : printable(file);
  if (!r.sealed_method.empty()) {
    std::printf("%s: sealed with %s (its header says so; `zorvak-cli test` checks it)\n",
                name.c_str(), r.sealed_method.c_str());
    return;
  }
  // The verdict line comes first, then one row for each finished decode, and last the failed and
  // untried methods, gathered during the loop into one line each.
  if (r.verdict)
    std::printf("%s: %s, most likely (%llu bytes%s)\n", name.c_str(),
                method_table()[r.candidates[*r.verdict].method].text,
                static_cast<unsigned long long>(r.size), r.whole ? "" : " tried of a longer file");
  else
    std::printf("%s: no method decodes it plausibly (%llu bytes%s)%s\n", name.c_str(),
                static_cast<unsigned long long>(r.size), r.whole ? "" : " tried of a longer file",
                r.kind == "binary"
                    ? ""
                    : ("; it looks like " + std::string(r.kind == "text" ? "plain " : "") + r.kind)
                          .c_str());
  std::string failed, untried;
  bool header = false;
  for (const identify_candidate& c : r.candidates) {
    const method_entry& entry = method_table()[c.method];
    if (!c.tried) {
      untried += std::string(untried.empty() ? "" : ", ") + entry.text;
    } else if (c.how != bounded_run::end::done) {
      failed += std::string(failed.empty() ? "" : ", ") + entry.text + " (" + end_text(c.how) + ")";
    } else {
      // The column titles wait for the first finished decode, so a file that nothing decodes gets
      // no bare heading.
      if (!header) {
        std::printf("  %-13s %5s %12s %8s  %s\n", "method", "score", "decoded", "ratio",
                    "evidence");
        header = true;
      }
      std::printf("  %-13s %5d %12llu %8s  %s\n", entry.text, c.score,
                  static_cast<unsigned long long>(c.decoded), ratio_text(r.size, c.decoded).c_str(),
                  evidence(c, r).c_str());
    }
  }
  if (!failed.empty()) std::printf("  not decoded: %s\n", failed.c_str());
  if (!untried.empty())
    std::printf("  not tried: %s (they need a password: give -p FILE or ZORVAK_PASSWORD)\n",
                untried.c_str());
}

}  // namespace

int identify_files(const cli_options& o) {
  // Add/Sub and XOR are tried only with a password the user gave; no prompt.
  std::string password;
  // A variable that is set but empty counts as given too, since only its presence is tested.
  if (!o.password_file.empty() || std::getenv("ZORVAK_PASSWORD")) {
    password_source passwords(o);
    int status = 0;
    // The password source wants a table entry to ask for, so the loop picks one that needs a
    // password (the last such entry wins). The one password then goes to identify_bytes for every
    // file.
    const method_entry* cipher = nullptr;
    for (const method_entry& entry : method_table())
      if (!entry.is_heading() && entry.needs_password()) cipher = &entry;
    if (cipher && !passwords.get(*cipher, false, password, status)) return status;
  }
  std::atomic<bool> stop{false};
  int status = 0;
  std::string json = "{\"files\":[";
  bool first = true;
  for (const std::string& file : o.files) {
    std::vector<std::uint8_t> bytes;
    bool whole = false;
    std::string error;
    identify_result result;
    if (!read_head(file, bytes, whole, error)) {
      if (stop_signal() != 0) return 128 + stop_signal();
      status = std::max(status, 1);
      report(1, error);
    } else {
      // The decoders run on threads; this one watches for a stop signal.
      auto running = std::async(std::launch::async,
                                [&] { return identify_bytes(bytes, whole, password, &stop); });
      // Wakes every 50 ms to look for a signal. Setting the flag does not leave the loop: the
      // worker uses bytes, password and stop by reference, so it must have finished before they go
      // out of scope.
      while (running.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (stop_signal() != 0) stop = true;
      result = running.get();
      if (stop_signal() != 0) return 128 + stop_signal();
      // A sealed file has no verdict but counts as identified. std::max keeps the worst status, so
      // a later success does not hide an earlier 1 or 3.
      if (!result.verdict && result.sealed_method.empty()) status = std::max(status, 3);
      if (o.format != compare_format::json) print_table(file, result);
    }
    if (o.format == compare_format::json) {
      json += std::string(first ? "" : ",") + "\n  " + json_of(file, result, error);
      first = false;
    }
  }
  if (o.format == compare_format::json) std::fputs((json + "\n]}\n").c_str(), stdout);
  return status;
}
