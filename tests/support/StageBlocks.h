// One line-image stage run over a page given as blocks of whole lines, and random splits of a
// page into blocks: a page in one block and the same page in pieces can then be compared.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/CImageProcess.h"
#include "engine/StageKernels.h"

using StageBytes = std::vector<uint8_t>;

// One stage of a stage table (the model-family's by default; the job driver's runs here too).
class StageUnderTest {
 public:
  StageUnderTest(uint32_t id, const void* block,
                 const CImageProcess_StageKind* table = CImageProcess_FunctionTable,
                 const CImageProcess_FailureCodes& codes = CImageProcess_FamilyCodes)
      : pipeline_(table, codes) {
    CImageProcess_InitializeParameter request = {id, const_cast<void*>(block)};
    initialized_ = pipeline_.Initialize(1, &request);
  }

  bool initialized() const { return initialized_; }
  CImageProcess& pipeline() { return pipeline_; }
  const CImageProcess_StageInformation& stage() const { return pipeline_.pStageInformation[0]; }

  // One block through the stage; the output, or nothing when the stage fails.
  StageBytes Block(const uint8_t* data, uint32_t size) {
    uint8_t* out = nullptr;
    uint32_t outSize = 0;
    if (!pipeline_.Process(const_cast<uint8_t*>(data), size, &out, &outSize)) {
      ADD_FAILURE() << "stage failed: " << static_cast<int32_t>(pipeline_.dwStatus) << "/"
                    << static_cast<int32_t>(pipeline_.dwStatusLong);
      return {};
    }
    return StageBytes(out, out + outSize);
  }
  StageBytes Block(const StageBytes& data) { return Block(data.data(), static_cast<uint32_t>(data.size())); }

  // A page: Reset, then one block per entry of `unitsPerBlock` (units of `unitBytes` bytes, whole
  // lines or groups of lines). Each block is copied into a buffer of its exact size, so a stage that
  // reads past its block is caught by the address sanitizer. The outputs are joined; the size of
  // each block's output goes to `outputSizes` when it is set.
  StageBytes Page(const StageBytes& page, const std::vector<uint32_t>& unitsPerBlock, uint32_t unitBytes,
                  std::vector<uint32_t>* outputSizes = nullptr) {
    EXPECT_TRUE(pipeline_.Reset());
    StageBytes joined;
    size_t at = 0;
    for (uint32_t units : unitsPerBlock) {
      StageBytes block(page.begin() + static_cast<std::ptrdiff_t>(at),
                       page.begin() + static_cast<std::ptrdiff_t>(at + size_t{units} * unitBytes));
      at += size_t{units} * unitBytes;
      StageBytes out = Block(block);
      if (outputSizes) outputSizes->push_back(static_cast<uint32_t>(out.size()));
      joined.insert(joined.end(), out.begin(), out.end());
    }
    EXPECT_EQ(at, page.size()) << "the blocks do not cover the page";
    return joined;
  }

 private:
  CImageProcess pipeline_;
  bool initialized_ = false;
};

// Makes the stages run `set` (or the best set below it that the processor has) for the guard's
// lifetime, then restores the choice before it.
class ScopedStageKernels {
 public:
  explicit ScopedStageKernels(StageKernelSet set) : saved_(ActiveStageKernels()) { SelectStageKernels(set); }
  ~ScopedStageKernels() { SelectStageKernels(saved_); }
  ScopedStageKernels(const ScopedStageKernels&) = delete;
  ScopedStageKernels& operator=(const ScopedStageKernels&) = delete;

 private:
  StageKernelSet saved_;
};

// `units` split into blocks of 1 to `largest` units at random.
inline std::vector<uint32_t> RandomSplit(uint32_t units, uint32_t largest, std::mt19937* random) {
  std::vector<uint32_t> blocks;
  std::uniform_int_distribution<uint32_t> size(1, largest);
  while (units > 0) {
    uint32_t n = std::min(units, size(*random));
    blocks.push_back(n);
    units -= n;
  }
  return blocks;
}

// A page of `lines` lines of `lineBytes` bytes whose bytes vary smoothly and with the seed.
inline StageBytes PatternPage(uint32_t lines, uint32_t lineBytes, uint32_t seed = 1) {
  StageBytes page(size_t{lines} * lineBytes);
  for (uint32_t y = 0; y < lines; ++y)
    for (uint32_t x = 0; x < lineBytes; ++x)
      page[size_t{y} * lineBytes + x] =
          static_cast<uint8_t>((x * 7 + y * 13 + seed * 31 + (x * y) / 5) & 0xFF);
  return page;
}
