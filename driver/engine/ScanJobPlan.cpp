// The job start's arithmetic as a pure function: flags, quantisation tables, memory policy, page
// and transfer sizes, the pipeline mask and the pipes of each admitted mask.
#include "ScanJobPlan.h"

#include <algorithm>

#include "ScanUnits.h"
#include "ZELKJFIFWriter.h"

namespace {

// Turns the gathered answers about one job into a JobPlan and writes its results into that plan
// alone. PlanJob runs the steps in a fixed order, since later ones read fields that earlier ones
// filled: the flags feed the duplex decision, that feeds the memory policy and the pipeline mask,
// and the sizes feed the pipe bounds. A step that cannot go on ends the plan, and Refuse records
// the status pair. The mask finally selects one of the pipe chains in PlanJobPipes.
constexpr uint32_t kStatusBadParameter = 151, kLongBadParameter = 2005;
constexpr uint32_t kStatusNoMemory = 127, kLongNoMemory = 2006;
constexpr int64_t kUnlimitedPageSize = 0x400000;
constexpr int64_t kDecodeBufferCap = 0x2400000;
constexpr uint32_t kHeaderBytes = 36;

bool IsDuplexMethod(uint8_t method) { return method == 4 || method == 13; }
bool IsJpegMode(uint8_t mode) { return mode >= 7 && mode <= 11; }

// The product is taken in 64 bits so that a wide line cannot wrap, and a partial byte is dropped:
// 2480 pixels of 24 bits give 7440 bytes, 2481 pixels of 1 bit give 310.
uint32_t BytesPerLine(const tagScanParameter& p) {
  return static_cast<uint32_t>((static_cast<uint64_t>(p.PixelNum) * p.BitPerPixel) >> 3);
}

// The line count is split over two 16-bit words; a high word of 1 and a low word of 0 mean 65536
// lines.
int64_t PageBytes(const tagScanParameter& p) {
  const int64_t lines = (static_cast<int64_t>(p.HiWordLineNum) << 16) | p.LineNum;
  return lines * BytesPerLine(p);
}

JobPlan& Refuse(JobPlan& plan, uint32_t shortStatus, uint32_t longStatus) {
  plan.statusShort = shortStatus;
  plan.statusLong = longStatus;
  return plan;
}

// Without feature 66 the tables stay zero and quantComputed stays false, which tells the job start
// to leave the global tables alone. Otherwise a result of 1 is the one that lets the job go on.
bool PlanQuantisation(const JobPlanInput& in, JobPlan& plan) {
  if (!in.model.feature66) return true;
  const tagScanParameter& p = in.derived;
  plan.quantClass = JobQuantisationClass(p, in.olderBuild);
  plan.quantComputed = true;
  if (in.olderBuild) {
    plan.quantResult = ZELKJFIFGetQuantTb(plan.quantClass, p.PixelNum, p.LineNum, plan.quantY, plan.quantC);
  } else {
    const int32_t components = p.BitPerPixel < 16 ? 1 : 3;
    const int32_t modeClass = p.ScanMode == 8 ? 1 : (p.ScanMode >= 9 && p.ScanMode <= 11) ? 0 : 3;
    // The declared pointer type selects the seven-argument form of the function; the older build
    // calls the five-argument form directly and ignores in.quantTables.
    decltype(in.quantTables) tables = &ZELKJFIFGetQuantTb;
    if (in.quantTables) tables = in.quantTables;
    plan.quantResult =
        tables(plan.quantClass, components, modeClass, p.PixelNum, p.LineNum, plan.quantY, plan.quantC);
  }
  return plan.quantResult == 1;
}

// Steps of the duplex decision; false when continuous scan is refused with the duplex mode.
bool PlanDuplex(const JobPlanInput& in, JobPlan& plan) {
  const tagScanParameter& d = in.derived;
  // Any other method keeps the defaults: mode 0 and no duplex flag. PlanFlags must have run
  // before, because this step reads jpegMode and continuousScan and may override r2EopStyle.
  if (!IsDuplexMethod(d.ScanMethod)) return true;
  plan.duplexModeThisJob = in.model.duplexMode;
  if (plan.jpegMode && plan.continuousScan) return false;
  switch (plan.duplexModeThisJob) {
    case 0:
      plan.duplex = true;
      break;
    case 1:
      plan.duplex = plan.deMuxDuplex = true;
      break;
    // Modes 2 and 3 force the end-of-page style on and off; the other modes keep the model's
    // answer from PlanFlags.
    case 2:
      plan.duplex = plan.deMuxDuplex = plan.r2EopStyle = true;
      break;
    case 3:
      plan.duplex = plan.deMuxDuplex = true;
      plan.r2EopStyle = false;
      break;
    // Modes 4 and 5 leave both duplex flags false, so the job gets a single-sided chain, and they
    // cannot be combined with continuous scan.
    case 4:
    case 5:
      if (plan.continuousScan) return false;
      break;
    default:
      break;
  }
  return true;
}

void PlanFlags(const JobPlanInput& in, JobPlan& plan) {
  const tagScanParameter& d = in.derived;
  plan.continuousScan = (d.ExtScanParam & 0x2000) != 0;
  plan.continueInMultiFeed = (d.ExtScanParam & 0x0400) != 0;
  plan.continueInSkewError = (d.ExtScanParam2 & 0x08000000u) != 0;
  // Both words at 0xFFFF are a marker for a page of unknown length, not a real line count.
  plan.unlimitedLength = d.LineNum == 0xFFFF && d.HiWordLineNum == 0xFFFF;
  plan.jpegMode = IsJpegMode(d.ScanMode);
  plan.r2EopStyle = in.model.r2EopStyle;
}

void PlanTransferFlags(const JobPlanInput& in, JobPlan& plan) {
  const tagScanParameter& d = in.derived;
  plan.twoSideTransfer = IsDuplexMethod(d.ScanMethod) &&
                         (plan.continuousScan || (d.ExtScanParam & 0x0800) != 0) && !in.model.feature45;
  // True when the host asked for method 5 or 12 and the model's derived parameter runs the job as
  // 4 or 13 instead.
  plan.rearByDuplex =
      (d.ScanMethod == 4 && in.host.ScanMethod == 5) || (d.ScanMethod == 13 && in.host.ScanMethod == 12);
  plan.newBytesPerLine = BytesPerLine(d);
  plan.bytesPerLine = BytesPerLine(in.host);
  if (plan.deMuxDuplex) {
    plan.deDuplexInterlaceSize = in.model.deMuxUnit;
    // A unit given in lines becomes bytes here: 8 lines of 7440 bytes make 59520. Any other
    // setting means that the unit is in bytes already.
    if (in.model.deMuxUnitIsLines == 1) plan.deDuplexInterlaceSize *= plan.newBytesPerLine;
  }
}

void PlanMemoryPolicy(const JobPlanInput& in, JobPlan& plan) {
  plan.pipeMemoryUsageDivider = plan.duplex ? 4 : 2;
  const uint32_t cache = in.maximumCacheSize;
  // A cache size of 0 or above 512 MiB falls back to 128 MiB, which is not halved for duplex.
  if (cache >= 1 && cache <= 0x20000000u) {
    plan.hardLimit = plan.duplex ? cache / 2 : cache;
  } else {
    plan.hardLimit = 0x8000000;
  }
  plan.cachePageLow = 2;
  plan.cachePageHigh =
      (in.referencePageCount >= 4 && in.referencePageCount <= 32) ? in.referencePageCount : 4;
  // The threshold stays 1 MiB below the limit, unless the limit itself is no more than 1 MiB. The
  // 128 MiB fallback gives 133169152.
  plan.batchDisableThreshold = plan.hardLimit > 0x100000 ? plan.hardLimit - 0x100000 : plan.hardLimit;
}

void PlanPageSizes(const JobPlanInput& in, JobPlan& plan) {
  // The unlimited test comes first, so a job that is both unlimited and continuous gets the fixed
  // 4 MiB page.
  if (plan.unlimitedLength) {
    plan.fullImageSize = plan.hostImageSize = kUnlimitedPageSize;
  } else if (plan.continuousScan) {
    // A continuous job has no single page length, so both sizes assume 14 x YRes lines: 300 gives
    // 4200 lines, or 31248000 bytes at 7440 bytes a line.
    plan.fullImageSize = plan.hostImageSize =
        static_cast<int64_t>(in.derived.YRes) * 14 * plan.newBytesPerLine;
  } else {
    plan.fullImageSize = PageBytes(in.derived);
    plan.hostImageSize = PageBytes(in.host);
  }
}

// Step of the transfer sizes; false when the sizes come out 0 (a line or unit of no bytes).
bool PlanTransferSizes(const JobPlanInput& in, JobPlan& plan) {
  const tagScanParameter& d = in.derived;
  const uint32_t u = in.inquiryLineUnit == 0 ? 1 : in.inquiryLineUnit;
  uint32_t s = in.model.transferSize;
  if (plan.jpegMode) {
    // Compressed data has no fixed line size, so it may be cut at any byte.
    plan.minTransferSize = 1;
  } else {
    // Mode 6 needs an even number of lines per transfer: a boundary of 1 becomes 2, and 3 becomes
    // 6.
    const uint32_t t = d.ScanMode == 6 ? GetLCM(in.model.lineBoundary, 2) : in.model.lineBoundary;
    plan.minTransferSize = GetLCM(t, u) * plan.newBytesPerLine;
  }
  if (IsDuplexMethod(d.ScanMethod) && in.model.duplexMode == 3) {
    if (in.model.feature50) {
      plan.defaultIOSize = 2 * plan.deDuplexInterlaceSize;
    } else {
      // l is the smallest size that holds whole pairs of interleave units and whole groups of u
      // lines. With a unit of 7440, a line of 7440 and u = 1 it is 14880, and a transfer size of
      // 65536 is cut to 4 x 14880 = 59520.
      const uint32_t l = GetLCM(2 * plan.deDuplexInterlaceSize, u * plan.newBytesPerLine);
      if (l == 0) return false;
      plan.defaultIOSize = l >= s ? l : l * (s / l);
    }
  } else {
    if (plan.deMuxDuplex) {
      plan.minTransferSize =
          GetLCM(2 * GetLCM(plan.deDuplexInterlaceSize, plan.minTransferSize), u * plan.newBytesPerLine);
    }
    // Must precede the next statement, which divides by this value.
    if (plan.minTransferSize == 0) return false;
    plan.defaultIOSize =
        s < plan.minTransferSize ? plan.minTransferSize : (s / plan.minTransferSize) * plan.minTransferSize;
  }
  if (plan.defaultIOSize == 0) return false;
  // The buffer size must cover one interleave unit of each side, and for uncompressed data also
  // one default transfer. It leaves here non-zero, which PlanPipeBounds relies on when it divides
  // by it.
  if (plan.deMuxDuplex && s < 2 * plan.deDuplexInterlaceSize) s = 2 * plan.deDuplexInterlaceSize;
  if (!plan.jpegMode) {
    s = std::max(s, plan.defaultIOSize);
  } else if (s == 0) {
    s = plan.defaultIOSize;
  }
  plan.scanBufferSize = s;
  // The 64-bit factor keeps the product from wrapping: S = 0x10000000 would give 0 in 32 bits.
  plan.allocBufferSize = 16ULL * s;
  return true;
}

bool WithinSizeLimit(const JobPlan& plan) {
  // Continuous jobs skip the limit, and an unlimited page passes by its fixed 4 MiB size.
  if (plan.continuousScan || plan.hostImageSize <= kJobPageSizeLimit) return true;
  if (plan.duplex && !plan.twoSideTransfer) return false;
  return plan.unlimitedLength;
}

void PlanPipeBounds(const JobPlanInput& in, JobPlan& plan) {
  const int64_t f = plan.fullImageSize, r = plan.hostImageSize;
  int64_t a = kJobPageSizeLimit, b = kJobPageSizeLimit;
  if (f <= kJobPageSizeLimit) {
    // One header is counted for each full S bytes. A page of 31248000 bytes with S = 65536 needs
    // 476 of them, so a = 31248000 + 664 + 17136 = 31265800.
    a = f + kIoPipeSlack + static_cast<int64_t>(kHeaderBytes) * (f / plan.scanBufferSize);
    b = r + (r >> 1);
  }
  int64_t m;
  if (in.host.EnableBatchScan == 0 || plan.unlimitedLength) {
    m = std::max(a, b);
  } else {
    const int64_t p = plan.cachePageHigh;
    // Tests p * a against 0x7FFFFFFF by division. With p = 4, an a above 536870911 gives up
    // caching several pages and the pipe may hold a alone.
    if (a > 0x7FFFFFFF / p) {
      m = a;
    } else {
      int64_t pa = p * a;
      // The IO pipe carries both sides interleaved here, so the minimum and the cached pages both
      // count double.
      if (plan.deMuxDuplex) {
        a *= 2;
        pa *= 2;
      }
      // With a = 31265800 and p = 4, pa is 125063200 and fits under 133169152. Doubled for
      // interleaved duplex it is 250126400, so the threshold becomes the maximum. In every branch
      // m is at least a.
      m = pa <= plan.batchDisableThreshold ? pa : std::max(a, plan.batchDisableThreshold);
    }
  }
  plan.ioMinimum = a;
  plan.pageBound = b;
  plan.ioMaximum = m;
}

uint32_t PlanMask(const JobPlanInput& in, const JobPlan& plan) {
  uint32_t mask = 0;
  if (in.model.frontStageCount != 0) mask |= kMaskImage;
  if (plan.deMuxDuplex) mask |= kMaskDeMux;
  if (plan.duplex) mask |= kMaskDuplex;
  if (plan.twoSideTransfer) mask |= kMaskTwoSide;
  if (in.model.feature66 && in.hasJpegDecodeStage) mask |= kMaskJpegDecode;
  return mask;
}

// There is no bounds check: the longest chain, masks 7 and 15, fills exactly kMaxPipesPerJob
// entries. A longer chain needs that constant and kPipeCreatedSlots raised.
int8_t AddPipe(JobPlan& plan, JobPipeRole role, int64_t minimum, int64_t maximum) {
  plan.pipes[plan.pipeCount] = JobPipeEntry{role, minimum, maximum};
  return static_cast<int8_t>(plan.pipeCount++);
}

// Rounds up to a multiple of 16 lines with at least one line to spare: 4200 lines become 4208, and
// 4208 become 4224. The caller must rule out a line of 0 bytes first.
uint32_t DecodeBufferSize(int64_t f, uint32_t bytesPerLine) {
  const int64_t lines = std::min(f, kDecodeBufferCap) / bytesPerLine;
  return static_cast<uint32_t>((lines / 16 + 1) * 16 * bytesPerLine);
}

}  // namespace

int32_t JobQuantisationClass(const tagScanParameter& p, bool olderBuild) {
  const uint16_t x = p.XRes;
  if (olderBuild) {
    // Two page shapes qualify, one narrower and longer, one wider and shorter. At 300 a page of
    // 2480 x 3508 gets class 1 and one 3000 wide gets class 2; above 300 the size no longer
    // matters.
    const bool fits = (p.Width <= 2480 && p.Length <= 4233) || (p.Width <= 2993 && p.Length <= 3507);
    return (x <= 100 || (x <= 300 && fits)) ? 1 : 2;
  }
  if (x <= 100) return 2;
  if (x <= 300) return 3;
  if (x <= 500) return 5;
  if (x <= 600) return 8;
  return 2;
}

bool PlanJobPipes(uint32_t mask, int64_t a, int64_t b, int64_t m, int64_t f, uint32_t s, JobPlan& plan) {
  // Pipes between stages hold 12 to 20 full packets rather than a page: S = 65536 gives 786864 to
  // 1311440 bytes.
  const int64_t stageMin = 12 * (static_cast<int64_t>(s) + kHeaderBytes);
  const int64_t stageMax = 20 * (static_cast<int64_t>(s) + kHeaderBytes);
  plan.pipeCount = 0;
  plan.names = JobPipeNames{};
  JobPipeNames& n = plan.names;
  const bool twoSide = (mask & kMaskTwoSide) != 0;
  switch (mask) {
    case 0:
      n.io = n.read = AddPipe(plan, kPipeFrontIO, a, m);
      return true;
    case 1:
      n.io = n.imageIn = AddPipe(plan, kPipeFrontIO, a, m);
      n.imageOut = n.read = AddPipe(plan, kPipeFrontRead, stageMin, stageMax);
      return true;
    case 4:
    case 12:
      n.io = n.read = AddPipe(plan, kPipeFrontIO, a, m);
      // Without two-side transfer the last rear pipe has the fixed bound b, normally one and a
      // half host pages, so a whole rear side fits while the front is read. The later duplex cases
      // follow the same rule.
      n.ioRear = n.readRear = twoSide ? AddPipe(plan, kPipeRearIO, a, m) : AddPipe(plan, kPipeRearIO, b, b);
      return true;
    case 5:
    case 13:
      n.io = n.imageIn = AddPipe(plan, kPipeFrontIO, a, m);
      n.ioRear = n.imageInRear = AddPipe(plan, kPipeRearIO, a, m);
      n.imageOut = n.read = AddPipe(plan, kPipeFrontRead, stageMin, stageMax);
      n.imageOutRear = n.readRear =
          twoSide ? AddPipe(plan, kPipeRearRead, stageMin, stageMax) : AddPipe(plan, kPipeRearRead, b, b);
      return true;
    case 6:
    case 14:
      n.io = AddPipe(plan, kPipeFrontIO, a, m);
      n.deDuplexOut = n.read = AddPipe(plan, kPipeFrontRead, stageMin, stageMax);
      n.deDuplexOutRear = n.readRear =
          twoSide ? AddPipe(plan, kPipeRearRead, stageMin, stageMax) : AddPipe(plan, kPipeRearRead, b, b);
      return true;
    case 7:
    case 15:
      n.io = AddPipe(plan, kPipeFrontIO, a, m);
      n.deDuplexOut = n.imageIn = AddPipe(plan, kPipeDeDuplexFront, stageMin, stageMax);
      n.deDuplexOutRear = n.imageInRear = AddPipe(plan, kPipeDeDuplexRear, stageMin, stageMax);
      n.imageOut = n.read = AddPipe(plan, kPipeFrontRead, stageMin, stageMax);
      // With two-side transfer this rear pipe may grow to m, unlike the one of masks 13 and 14.
      n.imageOutRear = n.readRear =
          twoSide ? AddPipe(plan, kPipeRearRead, stageMin, m) : AddPipe(plan, kPipeRearRead, b, b);
      return true;
    case 16:
      n.io = n.jpegIn = AddPipe(plan, kPipeFrontIO, a, m);
      // Decoded data is held by the full page, so this pipe is sized by f and not by packets.
      n.jpegOut = n.read = AddPipe(plan, kPipeJpegDecode, f, f);
      return true;
    case 17:
      n.io = n.jpegIn = AddPipe(plan, kPipeFrontIO, a, m);
      n.jpegOut = n.imageIn = AddPipe(plan, kPipeJpegDecode, f, f);
      n.imageOut = n.read = AddPipe(plan, kPipeFrontRead, stageMin, stageMax);
      return true;
    // Refuses combinations without a chain, such as 8 (two-side transfer without duplex) or 20
    // (JPEG decoding with duplex).
    default:
      return false;
  }
}

JobPlan PlanJob(const JobPlanInput& in) {
  JobPlan plan;
  if (!PlanQuantisation(in, plan)) return Refuse(plan, kStatusBadParameter, kLongBadParameter);
  PlanFlags(in, plan);
  if (!PlanDuplex(in, plan)) return Refuse(plan, kStatusBadParameter, kLongBadParameter);
  PlanTransferFlags(in, plan);
  PlanMemoryPolicy(in, plan);
  plan.mask = PlanMask(in, plan);
  PlanPageSizes(in, plan);
  if (!PlanTransferSizes(in, plan)) return Refuse(plan, kStatusBadParameter, kLongBadParameter);
  // Checked after the transfer sizes, so a job that fails both tests reports the bad parameter
  // rather than the memory status.
  if (!WithinSizeLimit(plan)) return Refuse(plan, kStatusNoMemory, kLongNoMemory);
  PlanPipeBounds(in, plan);
  if (!PlanJobPipes(plan.mask, plan.ioMinimum, plan.pageBound, plan.ioMaximum, plan.fullImageSize,
                    plan.scanBufferSize, plan)) {
    return Refuse(plan, kStatusNoMemory, kLongNoMemory);
  }
  if ((plan.mask & kMaskJpegDecode) != 0) {
    // A JPEG mode can reach this point with a line of 0 bytes, because its minimum transfer of 1
    // passes the earlier check; DecodeBufferSize would divide by it.
    if (plan.newBytesPerLine == 0) return Refuse(plan, kStatusBadParameter, kLongBadParameter);
    plan.jpegDecodeBufferSize = DecodeBufferSize(plan.fullImageSize, plan.newBytesPerLine);
  }
  plan.startImageThread = (plan.mask & kMaskImage) != 0;
  plan.startJpegThread = (plan.mask & kMaskJpegDecode) != 0;
  plan.startDeMuxThread = plan.deMuxDuplex;
  return plan;
}
