// Names made safe for a terminal: control bytes and bytes that are not UTF-8 escaped, sound
// UTF-8 and plain text kept.
#include "files/printable.h"

#include <gtest/gtest.h>

namespace {

// A bad sequence is escaped byte by byte, so a cut E2 82 shows as \xe2\x82. A backslash passes
// unchanged, so the shown text cannot always be turned back into the name.
TEST(Printable, EscapesWhatATerminalWouldActOnAndKeepsText) {
  struct printable_case {
    const char* name;
    // Carries its own length: as a C string, the zero byte row would end after "a".
    std::string text;
    std::string shown;
  };
  // The C1 literal is split because a hex escape takes every hex digit after it, so \x9bb would be
  // one escape.
  const printable_case cases[] = {
      {"plain", "notes.txt", "notes.txt"},
      {"empty", "", ""},
      {"tab, line feed, carriage return", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"escape sequence", "x\x1b[2Jy", "x\\x1b[2Jy"},
      {"bell and delete", "\a\x7f", "\\x07\\x7f"},
      {"zero byte", std::string("a\0b", 3), "a\\x00b"},
      {"two-byte UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"three-byte UTF-8", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"C1 control (U+009B, a one-byte CSI)",
       "a\xc2\x9b"
       "b",
       "a\\xc2\\x9bb"},
      {"lone continuation byte", "\x80", "\\x80"},
      {"cut sequence", "\xe2\x82", "\\xe2\\x82"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"Latin-1 byte", "na\xefve", "na\\xefve"},
      {"backslash kept", "a\\b", "a\\b"},
  };
  for (const printable_case& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.name;
  // The line feed is escaped inside the added quotes, giving six characters on one line.
  EXPECT_EQ(quoted("a\nb"), "\"a\\nb\"");
}

}  // namespace
