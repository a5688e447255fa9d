#include "codec_io/large_blocks.h"

#include <new>

namespace {

void* new_block(std::size_t bytes) noexcept {
  return ::operator new[](bytes, std::align_val_t{large_block_alignment}, std::nothrow);
}

void delete_block(void* block, std::size_t) noexcept {
  ::operator delete[](block, std::align_val_t{large_block_alignment});
}

// The provider belongs to the thread: a job sets it on the thread it runs on, and a block goes
// back on that thread, through the provider that gave it.
thread_local large_block_provider provider{new_block, delete_block};

}  // namespace

void set_large_block_provider(large_block_provider p) noexcept {
  provider = p;
}

void* obtain_large_block(std::size_t bytes) noexcept {
  return provider.obtain(bytes);
}

void release_large_block(void* block, std::size_t bytes) noexcept {
  if (block) provider.release(block, bytes);
}
