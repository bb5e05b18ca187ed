// The codec's kernel sets and the choice of the one in use; the divisor and code tables that the
// encoder's kernels take.
#include "JPGKernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "JPGDecoder.h"
#include "JPGEncoder.h"

namespace {

const JPGKernels kScalar = {"scalar",           jpgRgbToYccPlain,   jpgForwardDctPlain,
                            jpgCodeBlocksPlain, jpgInverseDctPlain, jpgYccToRgbPlain};

#if defined(__SSE2__)
const JPGKernels kSse2 = {
    "sse2", jpgRgbToYccSse2, jpgForwardDctSse2, jpgCodeBlocksSse2, jpgInverseDctSse2, jpgYccToRgbSse2};
const JPGKernels kAvx2 = {
    "avx2", jpgRgbToYccSse2, jpgForwardDctSse2, jpgCodeBlocksSse2, jpgInverseDctAvx2, jpgYccToRgbAvx2};

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

// The set the environment asks for, read once.
const JPGKernels* DefaultKernels() {
  static const JPGKernels* const chosen = [] {
    const char* env = getenv("PIXTREL_JPEG_KERNELS");
    const JPGKernels* vector = jpgVectorKernels();
    if (env && strcmp(env, "scalar") == 0) return &kScalar;
    if (env && strcmp(env, "sse2") == 0 && jpgSse2Kernels()) return jpgSse2Kernels();
    return vector ? vector : &kScalar;
  }();
  return chosen;
}

std::atomic<const JPGKernels*> gKernels{nullptr};

}  // namespace

const JPGKernels& jpgScalarKernels() { return kScalar; }

const JPGKernels* jpgSse2Kernels() {
#if defined(__SSE2__)
  return &kSse2;
#else
  return nullptr;
#endif
}

const JPGKernels* jpgAvx2Kernels() {
#if defined(__SSE2__)
  static const bool has = HasAvx2();
  return has ? &kAvx2 : nullptr;
#else
  return nullptr;
#endif
}

const JPGKernels* jpgVectorKernels() { return jpgAvx2Kernels() ? jpgAvx2Kernels() : jpgSse2Kernels(); }

const JPGKernels& jpgKernels() {
  const JPGKernels* k = gKernels.load(std::memory_order_acquire);
  return k ? *k : *DefaultKernels();
}

void jpgUseKernels(const JPGKernels* pKernels) { gKernels.store(pKernels, std::memory_order_release); }

void jpgPrepareDivisors(const int32_t* plScaled, JPGDivisors* pDivisors) {
  for (int32_t i = 0; i < 64; ++i) {
    const int32_t d = plScaled[i];
    pDivisors->lScaled[i] = d;
    // With 2^(l-1) < d <= 2^l, m = floor(2^(14+l) / d) + 1 (at most 2^15) gives floor(n x m / 2^(14+l))
    // = floor(n / d) for every n below 2^14; the shift by l is a product with 2^(15-l). Divisors of
    // 2^14 and more give 0 for every such n.
    uint32_t mul = 0, post = 0;
    if (d > 0 && d < (1 << 14)) {
      int32_t l = 0;
      while ((1 << l) < d) ++l;
      mul = static_cast<uint32_t>((uint64_t{1} << (14 + l)) / static_cast<uint32_t>(d)) + 1;
      post = 1u << (15 - l);
    }
    pDivisors->wMul[i] = static_cast<uint16_t>(mul);
    pDivisors->wPost[i] = static_cast<uint16_t>(post);
  }
}

void jpgPrepareSymbolCodes(const JPGHuffTable* pTable, JPGSymbolCodes* pCodes) {
  for (int32_t symbol = 0; symbol < 256; ++symbol) {
    const int32_t i = pTable->byIndexOfVal[symbol];
    pCodes->dwCode[symbol] = (static_cast<uint32_t>(pTable->wCode[i]) << 8) | pTable->bySize[i];
  }
}
