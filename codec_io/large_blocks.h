// Memory for a codec's large tables, aligned to 2 MiB so that the system may back them with
// large pages. By default it comes from operator new; the frame puts in a provider of its own
// that asks the system for large pages where it has them. obtain gives null when the memory
// cannot be had. The provider is a setting of the calling thread, and a block must be released
// on the thread that obtained it.
#pragma once

#include <cstddef>

struct large_block_provider {
  void* (*obtain)(std::size_t bytes) noexcept;
  void (*release)(void* block, std::size_t bytes) noexcept;
};

inline constexpr std::size_t large_block_alignment = std::size_t(2) << 20;

void set_large_block_provider(large_block_provider provider) noexcept;

void* obtain_large_block(std::size_t bytes) noexcept;
void release_large_block(void* block, std::size_t bytes) noexcept;
