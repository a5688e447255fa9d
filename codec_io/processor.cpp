/*
 * Answers feature queries by masking CPUID bits, gathered once, with a limit that can change at
 * run time. The limit is applied at each query and leaves the cached bits alone, so widening it
 * brings features back. Where the CPUID code is not compiled in, every query gives false.
 */
#include "codec_io/processor.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

namespace {

unsigned probe() noexcept {
  unsigned found = 0;
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    if (edx & (1u << 26)) found |= feature_sse2;
    if (ecx & (1u << 9)) found |= feature_ssse3;
    if (ecx & (1u << 20)) found |= feature_sse4_2;
  }
  // Extended leaf 0x80000001, ECX bit 5: LZCNT (with the other bit-counting instructions).
  if (__get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5))) found |= feature_lzcnt;
#endif
  const char* portable = std::getenv("ZORVAK_PORTABLE");
  // Unset, empty or exactly "0" keeps the features; other text, even "00", clears them all.
  if (portable && *portable && std::strcmp(portable, "0") != 0) found = 0;
  return found;
}

unsigned probed() noexcept {
  // Initialised once, even under concurrent first calls, so later changes to the environment have
  // no effect.
  static const unsigned features = probe();
  return features;
}

// Set by tests only, possibly while jobs run on other threads.
std::atomic<unsigned> allowed{all_processor_features};

}  // namespace

bool processor_has(processor_feature feature) noexcept {
  return (probed() & allowed.load(std::memory_order_relaxed) & feature) != 0;
}

void limit_processor_features(unsigned mask) noexcept {
  allowed.store(mask, std::memory_order_relaxed);
}
