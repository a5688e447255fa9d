// Where a test build of zorvak-cli may damage a method's coded data in compare, between the
// encode and the decode, so that the tests can watch a FAILED round trip being reported. The
// product links cli/compare_seam.cpp, which does nothing; only the test build of the program
// (tests/cli/compare_seam_damage.cpp) does harm.
#pragma once

#include <cstdint>

#include "codecs/methods.h"

// fd is the coded data of method, size bytes long, open for reading and writing.
void compare_seam_after_encode(const method_entry& method, int fd, std::uint64_t size);
