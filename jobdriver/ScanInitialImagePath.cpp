// The job driver's image-path set-up on the scanner: shading calibration with its dumps, the gamma
// blocks and the colour matrix, over the arithmetic the model-family driver shares.
#include "jobdriver/ScanInitialImagePath.h"

#include <cstring>
#include <vector>

#include "core/dbg.h"
#include "engine/EngineMemory.h"
#include "engine/ScanDeviceArithmetic.h"
#include "jobdriver/CScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/IoObject.h"

namespace {

// Numbers passed to CScanner::GetFeature. Where several gamma features are set, the order of the
// tests in ChooseGammaBlocks decides, not the numbers.
enum : Device_Features {
  kFeatureYccIdentityGamma = 6,  // YCC transfers take table 4 on every channel
  kFeatureGrayCalibrationAsColorByFlag = 25,
  kFeatureGrayCalibrationAsColor = 26,
  kFeatureGammaOnEveryChannel = 27,
  kFeatureInvertGamma = 33,
  kFeatureGammaTableFour = 43,
};

// The two flags are bits of the calibration information: 0x01 asks for one gain block per channel,
// 0x08 works together with kFeatureGrayCalibrationAsColorByFlag. A lone gain block goes out as
// channel 2.
enum : uint8_t {
  kStateNoCalibration = 3,
  kFlagThreeBlocks = 0x01,
  kFlagColorCalibration = 0x08,
  kGrayBlockChannel = 2,
  kGammaBitsPerEntry = 8,
};
// kSlack is in bytes, not in 16-bit entries. kInformationFieldsAt is where the fields start in the
// calibration information.
enum : uint32_t { kSlack = 200, kInformationFieldsAt = 4, kFourthTable = 4 };

SCANPARAMETER_UNION Derived(CScannerManagerScannerItem* item) {
  SCANPARAMETER_UNION d;
  item->pScanner->GetNewScanParameter(&d);
  return d;
}

// A stored filter above 3 names no table of the gamma store: it counts as none.
uint8_t FilterOf(const SCANPARAMETER_UNION& p) { return p.ColorFilter <= 3 ? p.ColorFilter : 0; }

bool IsYccTransfer(uint32_t mode) {
  const uint32_t format = TransferFormatOf(mode);
  return format == 1 || format == 2;
}

// ---- Calibration ----

bool CalibratesInColor(CScannerManagerScannerItem* item, const SCANPARAMETER_UNION& d, uint8_t flags) {
  if (d.ScanMode == kModeColor) return true;
  if (d.ColorFilter != 0) return false;
  CScanner* model = item->pScanner;
  return model->GetFeature(kFeatureGrayCalibrationAsColor) ||
         (model->GetFeature(kFeatureGrayCalibrationAsColorByFlag) && (flags & kFlagColorCalibration));
}

// The buffers of one calibration, released when it ends.
struct CalibrationBuffers {
  // The pointers start as null so that the destructor can run after a partly failed allocation.
  // The struct owns its buffers and must not be copied, or both copies would release them; it is
  // passed by pointer.
  uint8_t* data = nullptr;  // the 5-byte head, then the samples
  uint16_t* samples = nullptr;
  uint16_t* values = nullptr;
  uint16_t* gains = nullptr;
  uint8_t* block = nullptr;  // one SEND block
  ~CalibrationBuffers() {
    FreeEngineMemory(data);
    FreeEngineMemory(samples);
    FreeEngineMemory(values);
    FreeEngineMemory(gains);
    FreeEngineMemory(block);
  }
};

// On false some buffers may already be set; they stay in `b` and are released by its destructor.
// The 16-bit buffers take 2 bytes per entry plus the slack: 5100 positions give 10400 bytes.
bool AllocateBuffers(const CalibrationFormat& f, const CalibrationLayout& layout, CalibrationBuffers* b) {
  b->data = static_cast<uint8_t*>(AllocEngineMemory(size_t(layout.dataSize) + kJobCalibrationDataHeadSize));
  b->samples = static_cast<uint16_t*>(AllocEngineMemory(2 * size_t(layout.rows) + kSlack));
  b->values = static_cast<uint16_t*>(AllocEngineMemory(2 * size_t(layout.positions) + kSlack));
  // The gains always have a buffer, whatever the information's flags say.
  b->gains = static_cast<uint16_t*>(AllocEngineMemory(2 * size_t(layout.positions) + kSlack));
  b->block = static_cast<uint8_t*>(AllocEngineMemory(2 * size_t(f.width) + kJobCalibrationBlockHeadSize));
  return b->data && b->samples && b->values && b->gains && b->block;
}

// One calibration block: its head (length big-endian, the channel) and W gains low byte first.
bool SendGainBlock(IoObject* io, const CalibrationFormat& f, const uint16_t* gains, uint8_t channel,
                   uint8_t* block) {
  // The length counts the 7-byte head too. For W = 5100 it is 10207, or 0x27DF, stored as 0x27 and
  // 0xDF. The two bytes can hold it up to W = 32764.
  const uint32_t length = 2 * f.width + kJobCalibrationBlockHeadSize;
  memset(block, 0, kJobCalibrationBlockHeadSize);
  block[3] = static_cast<uint8_t>(length >> 8);
  block[4] = static_cast<uint8_t>(length);
  block[6] = channel;
  // A plain byte copy, so the gains must already be in low-byte-first order; RunCalibration
  // converts them beforehand.
  memcpy(block + kJobCalibrationBlockHeadSize, gains, 2 * size_t(f.width));
  return io->Send(block, length, kJobDataCalibrationGains);
}

bool SendGains(IoObject* io, const CalibrationFormat& f, bool threeBlocks, CalibrationBuffers* b) {
  DbgPrintf(1, "Calibration send");
  bool ok = true;
  // The gains lie channel after channel, W entries each: with W = 5100, channel 2 starts at entry
  // 10200. The loop ends at the first failed SEND. A single block carries the first W gains.
  if (threeBlocks) {
    for (uint8_t c = 0; c < 3 && ok; ++c)
      ok = SendGainBlock(io, f, b->gains + size_t(c) * f.width, c, b->block);
  } else {
    ok = SendGainBlock(io, f, b->gains, kGrayBlockChannel, b->block);
  }
  // Dumped after a failed SEND as well, since the result is returned only afterwards.
  DumpCalibrationGains(f, b->gains, threeBlocks, true);
  return ok;
}

// Reads the samples, averages them per column, turns the means into gains and sends them. When
// memory runs out the item's status is set here; after a failed READ or SEND the code stays with
// the bus object.
bool RunCalibration(CScannerManagerScannerItem* item, const CalibrationFormat& f) {
  const SCANPARAMETER_UNION d = Derived(item);
  const CalibrationLayout layout = MakeCalibrationLayout(f, CalibratesInColor(item, d, f.flags));
  CalibrationBuffers b;
  if (!AllocateBuffers(f, layout, &b)) {
    item->lStatusLong = kJobOutOfMemory;
    return false;
  }
  DbgPrintf(1, "Calibration data");
  const uint16_t type = layout.color ? kJobDataCalibrationColor : kJobDataCalibrationGray;
  // The READ covers the 5-byte head plus the samples, the size AllocateBuffers provided. The head
  // is skipped for the arithmetic.
  if (!item->pIo->Read(b.data, layout.dataSize + kJobCalibrationDataHeadSize, type)) return false;
  const uint8_t* samples = b.data + kJobCalibrationDataHeadSize;
  DumpCalibrationData(f, layout, samples, true);
  CalibrationColumnMeans(layout, f.bytesPerSample, samples, b.samples, b.values);
  CalibrationGains(f, layout, d.ColorFilter, b.values, b.gains);
  // Must follow CalibrationGains, which computes in native 16-bit values, and precede SendGains,
  // which copies bytes.
  CalibrationGainsToLittleEndian(b.gains, layout.positions);
  // Three blocks need both a colour layout and flag 0x01; a gray layout has no second and third
  // channel to send.
  return SendGains(item->pIo, f, layout.color && (f.flags & kFlagThreeBlocks), &b);
}

// ---- Gamma ----

struct GammaBlock {
  // `channel` goes into byte 6 of the block's head; `table` is the index into the item's gamma
  // store.
  uint8_t channel;
  uint8_t table;
};

std::vector<GammaBlock> EveryChannel(uint8_t t1, uint8_t t2, uint8_t t3) {
  return {{0, t1}, {1, t2}, {2, t3}};
}

// Without a filter a gray job counts as colour too and gets a table for each channel.
// ChooseGammaBlocks relies on this: once colour is ruled out, the filter is 1 to 3.
bool CountsAsColor(const SCANPARAMETER_UNION& d, uint8_t filter) {
  const uint32_t m = d.ScanMode;
  return m == kModeColor || IsYccTransfer(m) || m == kModeJpegColor3 || m == kModeJpegColor4 ||
         m == kModeJpegColor5 || filter == 0;
}

// The first rule that applies; table k is the k-th table of the gamma store.
std::vector<GammaBlock> ChooseGammaBlocks(CScanner* model, const SCANPARAMETER_UNION& d) {
  // For a gray job with filter 2: feature 43 gives table 4 on channel 1, otherwise feature 27
  // gives table 2 on all three channels, and with neither table 2 goes to channel 1 alone.
  const uint8_t filter = FilterOf(d);
  const bool color = CountsAsColor(d, filter);
  const uint8_t channel = static_cast<uint8_t>(filter - 1);  // filter is not 0 once colour is ruled out
  if (IsYccTransfer(d.ScanMode) && model->GetFeature(kFeatureYccIdentityGamma))
    return EveryChannel(kFourthTable, kFourthTable, kFourthTable);
  if (model->GetFeature(kFeatureGammaTableFour)) {
    if (color) return EveryChannel(kFourthTable, kFourthTable, kFourthTable);
    return {{channel, kFourthTable}};
  }
  if (color) return EveryChannel(1, 2, 3);
  if (model->GetFeature(kFeatureGammaOnEveryChannel)) return EveryChannel(filter, filter, filter);
  return {{channel, filter}};
}

}  // namespace

bool DoCalibration(CScannerManagerScannerItem* item, SCANPARAMETER_UNION* /*parameter*/) {
  DbgPrintf(1, "=>DoCalibration");
  // Zeroed so that the parser never sees stray stack bytes.
  uint8_t information[kJobCalibrationInformationSize] = {};
  bool ok = item->pIo->Read(information, sizeof information, kJobDataCalibrationInformation);
  if (ok) {
    const CalibrationFormat format = ParseCalibrationFormat(information + kInformationFieldsAt);
    // State 3 leaves `ok` true, so the step after the calibration still runs.
    if (format.state == kStateNoCalibration)
      DbgPrintf(1, "=>There is no need to do calibration.");
    else
      ok = RunCalibration(item, format);
  }
  // Runs after a calibration that succeeded or was not needed, and its result becomes the result
  // of the whole call.
  if (ok) ok = item->pIo->ProcessEndoserData();
  DbgPrintf(1, "<=DoCalibration ret=%d", ok ? 1 : 0);
  return ok;
}

bool DoSendGammaTable(CScannerManagerScannerItem* item) {
  DbgPrintf(1, "=>DoSendGammaTable");
  SCANPARAMETER_UNION d = Derived(item);
  // One table is a quarter of wGammaSetSize, and table k starts k x size bytes into the store.
  // With 1024 the size is 256 and table 4 covers bytes 1024 to 1279, so pGammaTable must reach
  // that far when table 4 is chosen.
  const uint32_t size = item->wGammaSetSize / 4;
  // Without a store, or with a set size below 4, no block is chosen, nothing is sent and the
  // result is false.
  bool ok = item->pGammaTable != nullptr && size != 0;
  const std::vector<GammaBlock> blocks =
      ok ? ChooseGammaBlocks(item->pScanner, d) : std::vector<GammaBlock>();
  std::vector<uint8_t> block(size + kJobGammaBlockHeadSize);
  const uint32_t length = static_cast<uint32_t>(block.size());
  const bool invert = item->pScanner->GetFeature(kFeatureInvertGamma);
  for (const GammaBlock& g : blocks) {
    // The buffer is reused for each block, so the head is cleared and refilled. Its length
    // includes the 8-byte head: a 256-byte table gives 264, stored as 0x01 and 0x08.
    memset(block.data(), 0, kJobGammaBlockHeadSize);
    block[2] = 1;
    block[3] = static_cast<uint8_t>(length >> 8);
    block[4] = static_cast<uint8_t>(length);
    block[6] = g.channel;
    block[7] = kGammaBitsPerEntry;
    uint8_t* table = block.data() + kJobGammaBlockHeadSize;
    // Works on a copy, so the adjustment and the inversion below leave the item's store unchanged
    // for the next block or job.
    memcpy(table, item->pGammaTable + size_t(g.table) * size, size);
    item->pScanner->AdjustSendingGammaTable(table, g.table, &d);
    // Comes after the model's adjustment, so the adjusted values are the ones inverted: 0x40
    // becomes 0xBF.
    if (invert)
      for (uint32_t k = 0; k < size; ++k) table[k] = static_cast<uint8_t>(~table[k]);
    ok = item->pIo->Send(block.data(), length, kJobDataGammaTable);
    if (!ok) break;
  }
  DbgPrintf(1, "<=DoSendGammaTable ret=%d", ok ? 1 : 0);
  return ok;
}

bool DoSendYCCMatrix(CScannerManagerScannerItem* item) {
  DbgPrintf(1, "=>DoSendYCCMatrix");
  const SCANPARAMETER_UNION d = Derived(item);
  // Gray rows remain for a job that is neither YCC nor kModeColor and has no filter. YCC is tested
  // first, so a filter does not change its matrix.
  ColorMatrixKind kind = ColorMatrixKind::kGray;
  if (IsYccTransfer(d.ScanMode))
    kind = ColorMatrixKind::kYcc;
  else if (d.ScanMode == kModeColor || d.ColorFilter != 0)
    kind = ColorMatrixKind::kIdentity;
  uint8_t block[kColorMatrixBlockSize];
  MakeColorMatrixBlock(kind, item->fYCCComponents, block);
  const bool ok = item->pIo->Send(block, sizeof block, kJobDataColorMatrix);
  DbgPrintf(1, "<=DoSendYCCMatrix ret=%d", ok ? 1 : 0);
  return ok;
}
