// The test build's compare seam: ZORVAK_COMPARE_CORRUPT names the alias of a method whose coded
// data is damaged before its decode, the middle byte inverted (or a byte added to empty data).
// Linked only into zorvak-cli-seams, never into the product.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cli/compare_seam.h"

void compare_seam_after_encode(const method_entry& method, int fd, std::uint64_t size) {
  const char* target = std::getenv("ZORVAK_COMPARE_CORRUPT");
  if (!target || std::strcmp(target, method.alias) != 0) return;
  std::uint8_t byte = 0xFF;
  const off_t at = static_cast<off_t>(size / 2);
  if (size > 0 && ::pread(fd, &byte, 1, at) == 1) byte = static_cast<std::uint8_t>(~byte);
  [[maybe_unused]] const ssize_t put = ::pwrite(fd, &byte, 1, at);
}
