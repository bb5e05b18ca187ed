// Which code the line-image stages run: the plain scalar code, kept as the reference that every
// faster path must match byte for byte, or the vector kernels of the processor. One process-wide
// setting, chosen once at first use from what the processor offers.
#pragma once

#include <cstdint>

enum StageKernelSet : uint32_t {
  kStageKernelsReference = 0,  // the scalar reference code
  kStageKernelsSse2 = 1,       // SSE2 kernels (both builds have SSE2)
  kStageKernelsAvx2 = 2,       // AVX2 kernels where they pay, SSE2 elsewhere
};

// The set the stages run now.
StageKernelSet ActiveStageKernels();
// The best set this processor runs.
StageKernelSet BestStageKernels();
// Makes the stages run `set`, or the best set below it that this processor has; returns the set
// now in use. Change it only while no stage runs (the stages read it once per block).
StageKernelSet SelectStageKernels(StageKernelSet set);
