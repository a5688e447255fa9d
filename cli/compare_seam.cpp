/*
 * Leaves the coded data untouched and ignores all its arguments.
 */
#include "cli/compare_seam.h"

void compare_seam_after_encode(const method_entry&, int, std::uint64_t) {}
