// Which code the single-model driver's image path (filters, scaler, conversions) runs: the plain
// scalar code, kept as the reference that every faster path matches byte for byte, or the vector
// kernels of the processor. One process-wide setting, chosen at first use from what the processor
// offers; each call of the image path reads it once.
//
// Header-only so that a test may compile one of the image sources alone. The AVX2 kernels are
// functions with the AVX2 target attribute in the same sources, never whole sources compiled for
// AVX2: inline code that such a source shares with the rest (the standard library's templates)
// could otherwise be taken from the AVX2 copy and run on a processor without it.
#pragma once

#include <atomic>
#include <cstdint>

enum SingleKernelSet : uint32_t {
  kSingleKernelsReference = 0,  // the scalar reference code
  kSingleKernelsSse2 = 1,       // SSE2 kernels (both builds have SSE2)
  kSingleKernelsAvx2 = 2,       // AVX2 kernels where they pay, SSE2 elsewhere
};

// Marks a function compiled for AVX2 (called only when the active set is kSingleKernelsAvx2).
#define ZELK_SINGLE_AVX2 __attribute__((target("avx2")))

namespace single_kernels_detail {

inline SingleKernelSet ProcessorBest() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return kSingleKernelsAvx2;
  if (__builtin_cpu_supports("sse2")) return kSingleKernelsSse2;
#endif
  return kSingleKernelsReference;
}

// UINT32_MAX until the first use picks the processor's best.
inline std::atomic<uint32_t> gActive{UINT32_MAX};

}  // namespace single_kernels_detail

// The best set this processor runs.
inline SingleKernelSet BestSingleKernels() {
  static const SingleKernelSet best = single_kernels_detail::ProcessorBest();
  return best;
}

// The set the image path runs now.
inline SingleKernelSet ActiveSingleKernels() {
  using single_kernels_detail::gActive;
  const uint32_t set = gActive.load(std::memory_order_relaxed);
  if (set != UINT32_MAX) return static_cast<SingleKernelSet>(set);
  uint32_t unset = UINT32_MAX;
  gActive.compare_exchange_strong(unset, BestSingleKernels(), std::memory_order_relaxed);
  return static_cast<SingleKernelSet>(gActive.load(std::memory_order_relaxed));
}

// Makes the image path run `set`, or the best set below it that this processor has; returns the
// set now in use. Change it only while no scan runs.
inline SingleKernelSet SelectSingleKernels(SingleKernelSet set) {
  const SingleKernelSet best = BestSingleKernels();
  const SingleKernelSet chosen = set < best ? set : best;
  single_kernels_detail::gActive.store(chosen, std::memory_order_relaxed);
  return chosen;
}
