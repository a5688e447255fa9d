/*
 * Keeps per-thread settings for sharing out an encoder's work: a thread count and a chunk
 * geometry. A count is looked up in the calling thread first, then in the value the main thread
 * last stored. A geometry that was not set is computed from the count passed in.
 */
#include "codecs/common/coding_threads.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace coding {
namespace {

int clamp_threads(int threads) noexcept {
  if (threads < 1) return 1;
  if (threads > max_coding_threads) return max_coding_threads;
  return threads;
}

// Static initialisation runs on the main thread.
const std::thread::id main_thread = std::this_thread::get_id();
// The main thread's choice, for threads that have made none.
std::atomic<int> main_thread_threads{1};
// 0 until the thread chooses a count of its own.
thread_local int threads_of_this_thread = 0;

// Unset until a test chooses one for the thread.
thread_local std::optional<chunk_geometry> geometry_of_this_thread;

int cores_of_this_process() noexcept {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return CPU_COUNT(&allowed);
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

}  // namespace

int finder_workers(int threads) noexcept {
  // Measured once, so a later affinity change goes unnoticed; it is at least 1, as std::clamp
  // needs an upper bound no lower than its lower one.
  static const int cores = cores_of_this_process();
  return std::clamp(threads, 1, cores);
}

void set_coding_threads(int threads) noexcept {
  threads = clamp_threads(threads);
  threads_of_this_thread = threads;
  if (std::this_thread::get_id() == main_thread)
    main_thread_threads.store(threads, std::memory_order_relaxed);
}

int coding_threads() noexcept {
  // Stored counts are clamped to at least 1, so 0 can only mean that no choice was made.
  if (const int own = threads_of_this_thread; own > 0) return own;
  return main_thread_threads.load(std::memory_order_relaxed);
}

bool set_window_chunk_geometry(const chunk_geometry& geometry) noexcept {
  constexpr std::int64_t most = std::int64_t{1} << 28;
  // The checkpoint test comes first, so that the remainder below never divides by zero.
  if (geometry.checkpoint_positions < 1 || geometry.chunk_positions < 1 ||
      geometry.chunk_positions > most || geometry.warm_up_positions < 0 ||
      geometry.warm_up_positions > most ||
      geometry.chunk_positions % geometry.checkpoint_positions != 0)
    return false;
  geometry_of_this_thread = geometry;
  return true;
}

void reset_window_chunk_geometry() noexcept {
  geometry_of_this_thread.reset();
}

chunk_geometry default_chunk_geometry(int threads) noexcept {
  chunk_geometry geometry;
  // Eight threads give 256 / 8 = 32 spans of 65536, or 2097152 positions; two give 128, cut to
  // 120; sixteen give 16, raised to 18. The max keeps a count of 0 from dividing by zero.
  const int spans = std::clamp(256 / std::max(threads, 1), 18, 120);
  geometry.chunk_positions = spans * geometry.checkpoint_positions;
  return geometry;
}

chunk_geometry window_chunk_geometry(int threads) noexcept {
  return geometry_of_this_thread ? *geometry_of_this_thread : default_chunk_geometry(threads);
}

}  // namespace coding
