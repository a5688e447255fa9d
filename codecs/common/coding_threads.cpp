#include "codecs/common/coding_threads.h"

#include <atomic>
#include <mutex>

namespace coding {
namespace {

std::atomic<int> threads_for_one_source{1};

std::mutex geometry_mutex;
chunk_geometry current_geometry;

}  // namespace

void set_coding_threads(int threads) noexcept {
  if (threads < 1) threads = 1;
  if (threads > max_coding_threads) threads = max_coding_threads;
  threads_for_one_source.store(threads, std::memory_order_relaxed);
}

int coding_threads() noexcept {
  return threads_for_one_source.load(std::memory_order_relaxed);
}

bool set_window_chunk_geometry(const chunk_geometry& geometry) noexcept {
  constexpr std::int64_t most = std::int64_t{1} << 28;
  if (geometry.checkpoint_positions < 1 || geometry.chunk_positions > most ||
      geometry.warm_up_positions < 0 || geometry.warm_up_positions > most ||
      geometry.chunk_positions % geometry.checkpoint_positions != 0)
    return false;
  std::lock_guard<std::mutex> lock(geometry_mutex);
  current_geometry = geometry;
  return true;
}

chunk_geometry window_chunk_geometry() noexcept {
  std::lock_guard<std::mutex> lock(geometry_mutex);
  return current_geometry;
}

}  // namespace coding
