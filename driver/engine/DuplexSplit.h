// The split of an interleaved duplex block into its two sides' byte ranges: a unit of one side,
// then a unit of the other, step after step; in duplex modes 2 and 3 the page's last block ends
// with a short step whose second piece starts right after the first (mode 2) or one whole unit
// after the first piece's start (mode 3, where the device pads the first piece to a unit).
#pragma once

#include <cstdint>

// One step: `length` bytes of the first side at offset `first` of the block, as many of the
// second side at offset `second`.
struct DuplexSplitStep {
  uint64_t first;
  uint64_t second;
  uint32_t length;
};

// What the split keeps from one block to the next of a page: the unit (an interleave unit of 0
// takes the first block's whole side as its unit) and the gap of a mode-3 short step. Reset at
// each page's end.
struct DuplexSplitState {
  uint32_t unit;
  uint32_t skip;
  void Reset(uint32_t interlace) {
    unit = interlace;
    skip = 0;
  }
};

// Walks the steps of one block holding `half` bytes of each side.
class DuplexSplitWalk {
 public:
  // `shortLastStep`: the block is a page's last and the device's duplex mode is 2 or 3; `padToUnit`:
  // mode 3.
  DuplexSplitWalk(DuplexSplitState& state, uint32_t interlace, uint32_t half, bool shortLastStep,
                  bool padToUnit)
      : s_(state),
        interlace_(interlace),
        remaining_(half),
        shortLastStep_(shortLastStep),
        padToUnit_(padToUnit) {}
  // The next step, false once both sides' bytes are walked.
  bool Next(DuplexSplitStep* step);

 private:
  DuplexSplitState& s_;
  uint32_t interlace_;
  uint32_t remaining_;
  bool shortLastStep_;
  bool padToUnit_;
  uint64_t cursor_ = 0;
};
