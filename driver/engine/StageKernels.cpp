// The process-wide choice between the reference code of the line-image stages and the vector
// kernels, made once from the processor's features.
#include "StageKernels.h"

#include <atomic>

namespace {

StageKernelSet ProcessorBest() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return kStageKernelsAvx2;
  if (__builtin_cpu_supports("sse2")) return kStageKernelsSse2;
#endif
  return kStageKernelsReference;
}

// UINT32_MAX until the first use picks the processor's best.
std::atomic<uint32_t> gActive{UINT32_MAX};

}  // namespace

StageKernelSet BestStageKernels() {
  static const StageKernelSet best = ProcessorBest();
  return best;
}

StageKernelSet ActiveStageKernels() {
  uint32_t set = gActive.load(std::memory_order_relaxed);
  if (set != UINT32_MAX) return static_cast<StageKernelSet>(set);
  uint32_t unset = UINT32_MAX;
  gActive.compare_exchange_strong(unset, BestStageKernels(), std::memory_order_relaxed);
  return static_cast<StageKernelSet>(gActive.load(std::memory_order_relaxed));
}

StageKernelSet SelectStageKernels(StageKernelSet set) {
  StageKernelSet best = BestStageKernels();
  StageKernelSet chosen = set < best ? set : best;
  gActive.store(chosen, std::memory_order_relaxed);
  return chosen;
}
