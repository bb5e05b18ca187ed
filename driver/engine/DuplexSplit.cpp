// The split rule of interleaved duplex blocks, shared by both drivers' de-interleave threads.
#include "DuplexSplit.h"

bool DuplexSplitWalk::Next(DuplexSplitStep* step) {
  if (remaining_ == 0) return false;
  uint32_t n;
  if (shortLastStep_ && remaining_ < interlace_) {
    s_.unit = remaining_;
    s_.skip = padToUnit_ ? interlace_ - remaining_ : 0;
    n = remaining_;
    remaining_ = 0;
  } else {
    if (s_.unit == 0) s_.unit = remaining_;
    // A short step outside that rule takes what is left, its second piece right after the first.
    n = remaining_ < s_.unit ? remaining_ : s_.unit;
    remaining_ -= n;
  }
  step->first = cursor_;
  step->second = cursor_ + n + s_.skip;
  step->length = n;
  cursor_ += 2ull * n + s_.skip;
  return true;
}
