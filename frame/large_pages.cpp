// Large blocks for the codecs straight from the system: mapped, aligned to 2 MiB and marked for
// large pages, since the DMC machine is reached all over at random and with small pages most of
// its steps would also miss the address translation cache.
#include "frame/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

#include "codec_io/large_blocks.h"

namespace {

void* map_block(std::size_t bytes) noexcept {
  const std::size_t room = bytes + large_block_alignment;
  void* const mapped =
      ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  char* const first = static_cast<char*>(mapped);
  char* const start = reinterpret_cast<char*>(
      (reinterpret_cast<std::uintptr_t>(first) + large_block_alignment - 1) &
      ~(large_block_alignment - 1));
  char* const end = start + bytes;
  if (start != first) ::munmap(first, static_cast<std::size_t>(start - first));
  if (end != first + room) ::munmap(end, static_cast<std::size_t>(first + room - end));
  ::madvise(start, bytes, MADV_HUGEPAGE);  // advice: without it the block still works
  return start;
}

void unmap_block(void* block, std::size_t bytes) noexcept {
  ::munmap(block, bytes);
}

}  // namespace

void use_large_pages() noexcept {
  set_large_block_provider({map_block, unmap_block});
}
