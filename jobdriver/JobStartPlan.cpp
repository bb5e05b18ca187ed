// The job start's arithmetic: quantisation request, job and duplex flags, cache limits, and the
// buffers, pipeline and pipes of the job.
#include "jobdriver/JobStartPlan.h"

#include <algorithm>

#include "engine/ScanUnits.h"
#include "jobdriver/CScanner.h"
#include "jobdriver/zelkobj.h"

namespace {

constexpr int64_t kDefaultHardLimit = 0x8000000;  // 128 MiB
constexpr uint32_t kLargestCacheSize = 0x20000000;
constexpr int64_t kThresholdMargin = 0x100000;
constexpr uint32_t kHeaderBytes = 28;

// Formats 3 to 6 count as JPEG here. The same test steers the quantisation request, the job's JPEG
// flag and the choice of the smallest transfer unit, so a change to the range moves all three.
bool IsJpegFormat(uint32_t scanMode) {
  const uint32_t format = TransferFormatOf(scanMode);
  return format >= 3 && format <= 6;
}

// GetLCM of two operands of which one may be 0 (then 0, with no division).
uint32_t LcmOrZero(uint32_t a, uint32_t b) { return a == 0 || b == 0 ? 0 : GetLCM(a, b); }

// Page sizes are worked out in 64 bits, with each line cut down to whole bytes. Unlimited length
// is tested first because LineNum then holds the unknown-count marker and must not be multiplied.
// A continuous job counts 14 * YRes lines, so YRes 300 gives 4200 lines whatever LineNum says.
void PlanPageSizes(const JobBufferInput& in, JobBufferPlan& plan) {
  const int64_t derivedLine = static_cast<int64_t>(in.derived.BitsPerPixel) * in.derived.PixelNum / 8;
  if (in.flags.unlimitedLength) {
    plan.fullImageSize = plan.hostImageSize = kJobUnlimitedPageSize;
  } else if (in.flags.continuousScan) {
    plan.fullImageSize = plan.hostImageSize = 14 * static_cast<int64_t>(in.derived.YRes) * derivedLine;
  } else {
    const int64_t hostLine = static_cast<int64_t>(in.host.BitsPerPixel) * in.host.PixelNum / 8;
    plan.fullImageSize = derivedLine * in.derived.LineNum;
    plan.hostImageSize = hostLine * in.host.LineNum;
  }
}

// The transfer units. A unit or a line of 0 bytes would make the smallest unit 0: the job then
// reads whole transfer blocks.
void PlanTransferUnits(const JobBufferInput& in, JobBufferPlan& plan) {
  const uint32_t bpl = plan.bytesPerLine, unit = in.deDuplexInterlaceSize;
  const uint32_t format = TransferFormatOf(in.derived.ScanMode);
  uint32_t s = in.transferSize;
  // These two formats move an even number of lines: a lineBoundary of 3 becomes 6 lines.
  if (format == 1 || format == 2)
    plan.minTransferSize = LcmOrZero(in.lineBoundary, 2) * bpl;
  else if (IsJpegFormat(in.derived.ScanMode))
    plan.minTransferSize = in.jpegSizeBoundary;
  else
    plan.minTransferSize = in.lineBoundary * bpl;
  uint32_t io = 0;
  if (in.derived.ScanMethod == 4 && in.duplexMode == 3) {
    if (in.feature48) {
      io = 2 * unit;
    } else {
      // The read size must hold whole pairs of interlace units and whole lines at once. With unit
      // 4096 and 2560 bytes per line the common multiple is 40960, and a transfer size of 131072
      // is cut to 3 * 40960 = 122880. A multiple of s or more is used as it is.
      const uint32_t l = LcmOrZero(2 * unit, bpl);
      io = (l != 0 && l < s) ? l * (s / l) : l;
    }
  } else {
    if (in.flags.deMuxDuplex)
      plan.minTransferSize = LcmOrZero(2 * LcmOrZero(unit, plan.minTransferSize), bpl);
    const uint32_t m = plan.minTransferSize;
    // Rounds the transfer size down to whole smallest units, but never below one: s 65536 with m
    // 3000 gives 21 * 3000 = 63000.
    io = m == 0 ? 0 : (s >= m ? s / m * m : m);
  }
  if (io == 0) io = s;
  plan.defaultIOSize = io;
  // Raised only after the read size is settled, so two interlace units enlarge the buffer without
  // changing defaultIOSize.
  if (in.flags.deMuxDuplex) s = std::max(s, 2 * unit);
  plan.scanBufferSize = std::max(s, io);
  plan.allocBufferSize = 16ULL * plan.scanBufferSize;
}

// A continuous job is never refused for its size. An unlimited-length one is refused only when it
// is duplex, and any other job as soon as the host page passes kJobLargestPage.
bool BeyondSizeLimit(const JobBufferInput& in, const JobBufferPlan& plan) {
  if (plan.hostImageSize <= kJobLargestPage) return false;
  const JobFlags& f = in.flags;
  if (f.duplex && !f.continuousScan && !f.transferTwoSide) return true;
  return !f.continuousScan && !f.unlimitedLength;
}

void PlanPipeSizes(const JobBufferInput& in, JobBufferPlan& plan) {
  const int64_t f = plan.fullImageSize, a = plan.hostImageSize;
  // A transfer block of 0 bytes cannot occur (the sizes above are at least 1 when the model's
  // transfer size is); counted as 1 all the same, so that nothing divides by 0.
  const int64_t s = std::max<int64_t>(plan.scanBufferSize, 1);
  int64_t ioMin, r;
  if (f > kJobLargestPage) {
    ioMin = r = kJobLargestPage;
  } else {
    // Room for one page plus a 28-byte header for each full transfer block: 1,000,000 bytes in
    // blocks of 65536 make 15 blocks and 420 header bytes.
    ioMin = f + kJobIoPipeSlack + kHeaderBytes * (f / s);
    r = a + a / 2;
  }
  int64_t ioMax;
  // Such a job plans for a single page, so the maximum is only raised to the rear size where that
  // is larger.
  if ((in.derived.CtrlMode & 1) != 0 || in.flags.unlimitedLength) {
    ioMax = std::max(ioMin, r);
  } else {
    plan.batchPages = true;
    const int64_t n = std::max<uint32_t>(in.limits.cachePageHigh, 1);
    const int64_t t = in.limits.batchScanDisableThreshold;
    // The division keeps n * ioMin within 31 bits; with 4 cached pages the largest ioMin that
    // passes is 536870911. A larger page gets no batch room, and its maximum equals its minimum.
    if (ioMin <= 0x7FFFFFFF / n) {
      int64_t p = n * ioMin;
      // With demultiplexing the front IO pipe is the only IO pipe and takes both sides, hence
      // twice the room.
      if (in.flags.deMuxDuplex) {
        ioMin *= 2;
        p *= 2;
      }
      // The batch is held to the threshold but never below one page's minimum. In a simplex job
      // with ioMin 40 MiB, 4 pages want 160 MiB, and a threshold of 127 MiB becomes the maximum.
      ioMax = p <= t ? p : std::max(ioMin, t);
    } else {
      ioMax = ioMin;
    }
  }
  plan.ioMinimum = ioMin;
  plan.ioMaximum = ioMax;
  plan.rearSize = r;
  // Twelve transfer blocks with their 28-byte headers (12 * 28 = 336); the medium size is the same
  // sum for twenty.
  plan.smallSize = 12 * s + 336;
  plan.mediumSize = 20 * s + 560;
}

// PlanJobPipes matches this sum of bits against literal case numbers, so the mask constants and
// those cases have to change together.
uint32_t PlanMask(const JobBufferInput& in) {
  uint32_t mask = 0;
  if (in.frontStages) mask |= kJobMaskImage;
  if (in.flags.deMuxDuplex) mask |= kJobMaskDeMux;
  if (in.flags.duplex) mask |= kJobMaskDuplex;
  if (in.flags.transferTwoSide) mask |= kJobMaskTwoSide;
  return mask;
}

const char* const kFrontIOLine = "  Allocate Front IO pipe (size: %lld-%lld) ";
const char* const kRearIOLine = "  Allocate Rear IO pipe (size: %lld-%lld) ";
const char* const kDeDuplexFrontLine = "  Allocate Front DeDuplex output pipe (size: %lld-%lld) ";
const char* const kDeDuplexRearLine = "  Allocate Rear DeDuplex output pipe (size: %lld-%lld) ";
const char* const kFrontReadLine = "  Allocate Front Read pipe (size: %lld-%lld) ";
const char* const kRearReadLine = "  Allocate Rear Read pipe (size: %lld-%lld) ";

const char* LogLineOf(JobPipeKind kind) {
  switch (kind) {
    case kJobPipeFrontIO:
      return kFrontIOLine;
    case kJobPipeRearIO:
      return kRearIOLine;
    case kJobPipeDeDuplexFront:
      return kDeDuplexFrontLine;
    case kJobPipeDeDuplexRear:
      return kDeDuplexRearLine;
    case kJobPipeFrontRead:
      return kFrontReadLine;
    default:
      return kRearReadLine;
  }
}

// Appends a pipe in creation order with its PipeCreated slot.
int8_t Add(JobBufferPlan& plan, JobPipeKind kind, int64_t minimum, int64_t maximum, uint8_t slot) {
  // The returned index is what the wiring stores, so it stays valid only until PlanJobPipes resets
  // pipeCount.
  plan.pipes[plan.pipeCount] = JobPlannedPipe{kind, minimum, maximum, LogLineOf(kind), slot};
  return static_cast<int8_t>(plan.pipeCount++);
}

}  // namespace

JobQuantRequest PlanQuantTables(const SCANPARAMETER_UNION& derived) {
  JobQuantRequest q;
  if (!IsJpegFormat(derived.ScanMode)) return q;
  q.needed = true;
  const uint32_t x = derived.XRes;
  // Steps by horizontal resolution: 200 gives 3, 400 gives 5, 600 gives 6. Anything above 600
  // drops back to 2, the value for 100 and below.
  q.quality = x <= 100 ? 2 : x <= 300 ? 3 : x <= 500 ? 5 : x <= 600 ? 6 : 2;
  q.components = 3;
  switch (derived.ScanMode) {
    case kModeJpegGray:
      q.components = 1;
      break;
    case kModeJpegColor3:
      q.sampling = 3;
      break;
    case kModeJpegColor4:
      q.sampling = 1;
      break;
    default:
      break;
  }
  return q;
}

JobFlags PlanJobFlags(const SCANPARAMETER_UNION& derived, bool r2EopStyle) {
  JobFlags f;
  // Bit 0 of CtrlMode overrides bit 2: 4 makes a continuous job, 5 does not.
  f.continuousScan = (derived.CtrlMode & 4) != 0 && (derived.CtrlMode & 1) == 0;
  f.continueInMultiFeed = (derived.ExtParam0 & 0x30) == 0;
  // The three bits are compared as one field, so 0x40 sets the flag while 0xC0 clears it.
  f.continueInSkewError = (derived.ExtParam0 & 0x1C0) == 0x40;
  f.unlimitedLength = derived.LineNum == kUnknownLineCount;
  f.jpegModes = IsJpegFormat(derived.ScanMode);
  f.r2EopStyle = r2EopStyle;
  return f;
}

// Needs continuousScan, jpegModes and r2EopStyle already set by PlanJobFlags. The duplex flags are
// cleared first, so a derived ScanMethod other than 4 returns success with all of them off. After
// kJobParameterError the flags are only partly filled.
int32_t PlanDuplexFlags(JobFlags* flags, const SCANPARAMETER_UNION& host, const SCANPARAMETER_UNION& derived,
                        uint32_t duplexMode, bool feature44) {
  JobFlags& f = *flags;
  f.duplexModeThisJob = 0;
  f.duplex = f.deMuxDuplex = f.eofDuplexMode = f.duplexMode7 = false;
  f.transferTwoSide = f.rearByDuplex = false;
  if (derived.ScanMethod != 4) return kJobOK;
  f.duplexModeThisJob = duplexMode;
  if (f.jpegModes && f.continuousScan) return kJobParameterError;
  switch (duplexMode) {
    case 0:
      f.duplex = true;
      break;
    case 1:
      f.duplex = f.deMuxDuplex = true;
      break;
    case 2:
      // Mode 2 forces r2EopStyle on and mode 3 forces it off; the other modes keep the value
      // passed in.
      f.duplex = f.deMuxDuplex = f.r2EopStyle = true;
      break;
    case 3:
      f.duplex = f.deMuxDuplex = true;
      f.r2EopStyle = false;
      break;
    case 4:
    case 5:
      // These modes leave duplex off, so the pipes are planned as for a simplex job.
      if (f.continuousScan) return kJobParameterError;
      break;
    case 6:
      f.duplex = f.eofDuplexMode = true;
      break;
    case 7:
      f.duplex = f.duplexMode7 = true;
      break;
    default:
      f.duplex = true;
      break;
  }
  f.transferTwoSide = f.continuousScan && !feature44;
  f.rearByDuplex = host.ScanMethod == 5;
  return kJobOK;
}

JobCacheLimits PlanCacheLimits(const SCANPARAMETER_UNION& host, bool duplex) {
  JobCacheLimits l;
  l.pipeMemoryUsageDivider = duplex ? 4 : 2;
  // The host's size counts only with CacheMode 0 and a value from 1 to 0x20000000. It is halved
  // for duplex, 64 MiB becoming 32 MiB, whereas the default limit is not halved.
  if (host.CacheMode != 0 || host.CacheSize == 0 || host.CacheSize > kLargestCacheSize)
    l.pipeDiskModeHardLimit = kDefaultHardLimit;
  else
    l.pipeDiskModeHardLimit = duplex ? host.CacheSize / 2 : host.CacheSize;
  l.cachePageLow = 2;
  l.cachePageHigh = 4;
  l.batchScanDisableThreshold = l.pipeDiskModeHardLimit > kThresholdMargin
                                    ? l.pipeDiskModeHardLimit - kThresholdMargin
                                    : l.pipeDiskModeHardLimit;
  return l;
}

uint32_t JobBytesPerLine(const SCANPARAMETER_UNION& p) {
  return static_cast<uint32_t>(static_cast<uint64_t>(p.BitsPerPixel) * p.PixelNum / 8);
}

// Pipes sharing an index join two stages: what one writes, the next reads. Each case hands out the
// slots from 0 to its pipe count less one, once each. An unlisted mask returns false with no pipes
// planned.
bool PlanJobPipes(uint32_t mask, JobBufferPlan& plan) {
  const int64_t ioMin = plan.ioMinimum, ioMax = plan.ioMaximum, r = plan.rearSize;
  const int64_t small = plan.smallSize, medium = plan.mediumSize;
  plan.pipeCount = 0;
  plan.wiring = JobPipeWiring{};
  JobPipeWiring& w = plan.wiring;
  const bool twoSide = (mask & kJobMaskTwoSide) != 0;
  switch (mask) {
    case 0:
      w.io = w.read = Add(plan, kJobPipeFrontIO, ioMin, ioMax, 0);
      return true;
    case 1:
      w.io = w.imageIn = Add(plan, kJobPipeFrontIO, ioMin, ioMax, 1);
      w.imageOut = w.read = Add(plan, kJobPipeFrontRead, small, medium, 0);
      return true;
    case 4:
    case 12:
      w.io = w.read = Add(plan, kJobPipeFrontIO, ioMin, ioMax, 1);
      // Unless both sides are transferred, the rear pipe has a fixed size, minimum and maximum
      // both being rearSize.
      w.ioRear = w.readRear =
          twoSide ? Add(plan, kJobPipeRearIO, ioMin, ioMax, 0) : Add(plan, kJobPipeRearIO, r, r, 0);
      return true;
    case 5:
    case 13:
      w.io = w.imageIn = Add(plan, kJobPipeFrontIO, ioMin, ioMax, 1);
      w.ioRear = w.imageInRear = Add(plan, kJobPipeRearIO, ioMin, ioMax, 0);
      w.imageOut = w.read = Add(plan, kJobPipeFrontRead, small, medium, 3);
      w.imageOutRear = w.readRear =
          twoSide ? Add(plan, kJobPipeRearRead, small, medium, 2) : Add(plan, kJobPipeRearRead, r, r, 2);
      return true;
    case 6:
    case 14:
      w.io = Add(plan, kJobPipeFrontIO, ioMin, ioMax, 0);
      w.deDuplexOut = w.read = Add(plan, kJobPipeFrontRead, small, medium, 2);
      w.deDuplexOutRear = w.readRear =
          twoSide ? Add(plan, kJobPipeRearRead, small, medium, 1) : Add(plan, kJobPipeRearRead, r, r, 1);
      return true;
    case 7:
    case 15:
      w.io = Add(plan, kJobPipeFrontIO, ioMin, ioMax, 0);
      w.deDuplexOut = w.imageIn = Add(plan, kJobPipeDeDuplexFront, small, medium, 4);
      w.deDuplexOutRear = w.imageInRear = Add(plan, kJobPipeDeDuplexRear, small, medium, 3);
      w.imageOut = w.read = Add(plan, kJobPipeFrontRead, small, medium, 2);
      // Here the two-sided rear read pipe may grow to ioMax, unlike the medium limit in the other
      // cases.
      w.imageOutRear = w.readRear =
          twoSide ? Add(plan, kJobPipeRearRead, small, ioMax, 1) : Add(plan, kJobPipeRearRead, r, r, 1);
      return true;
    default:
      return false;
  }
}

// The order matters: transfer units need bytesPerLine, pipe sizes need the page sizes and
// scanBufferSize, and the pipes need all of these. A failure only sets status and planning goes
// on, so the caller must check status before using the plan.
JobBufferPlan PlanJobBuffers(const JobBufferInput& in) {
  JobBufferPlan plan;
  plan.bytesPerLine = JobBytesPerLine(in.derived);
  PlanPageSizes(in, plan);
  PlanTransferUnits(in, plan);
  if (BeyondSizeLimit(in, plan)) plan.status = kJobOutOfMemory;
  PlanPipeSizes(in, plan);
  plan.mask = PlanMask(in);
  if (!PlanJobPipes(plan.mask, plan)) plan.status = kJobOutOfMemory;
  plan.startImageThread = in.frontStages;
  plan.startDeDuplexThread = in.flags.deMuxDuplex && in.duplexMode >= 1 && in.duplexMode <= 3;
  return plan;
}
