// File names and other outside text made safe to show on a terminal: a name may hold any byte
// but '/' and zero, and a raw escape or carriage return in a message can rewrite what the
// terminal shows. Control bytes become \t, \n, \r or \xHH, bytes that are not UTF-8 become
// \xHH, and sound UTF-8 (accented letters, other scripts) stays as it is.
#pragma once

#include <string>
#include <string_view>

std::string printable(std::string_view text);

// The printable text in double quotes, as messages show a file name.
std::string quoted(std::string_view text);
