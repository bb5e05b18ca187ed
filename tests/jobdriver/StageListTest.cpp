// The image and background stage lists of the job driver's model base: tables of features, INQUIRY
// reply and host parameter against the list (stage and key fields), and pages at the derived
// geometry run through a pipeline of the image list back to the host's geometry.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "JobSimScanner.h"
#include "SimPages.h"
#include "StageBlocks.h"
#include "SyntheticPage.h"
#include "jobdriver/CBulus.h"
#include "jobdriver/CDarul.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/JobImageProcess.h"

namespace {

using Strings = std::vector<std::string>;
using ModelMaker = std::function<std::unique_ptr<CScanner>()>;
using Change = std::function<void(SCANPARAMETER_UNION&)>;

// Declared apart from its definition because GCC does not take the attribute in this place on a
// definition. With it the compiler checks the arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  // Text beyond 255 characters is cut off, not written past the buffer.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The entry holds an untyped pointer, so Block must be the type that belongs to its dwStageID;
// another type would compile and read the wrong fields. The reference is valid only as long as the
// block it points to.
template <typename Block>
const Block& As(const CImageProcess_InitializeParameter& e) {
  return *static_cast<const Block*>(e.pParameter);
}

// One stage as its kind and the fields the lists set.
std::string Describe(const CImageProcess_InitializeParameter& e) {
  // Only fields printed here are compared by the list tests. A field added to a block stays
  // unchecked until it is added to the text and to the expected strings.
  switch (e.dwStageID) {
    case kStageC24ToC48:
      return Format("C24ToC48 Pixel=%u", As<CImageProcess_Parameter_Pixel>(e).dwPixel);
    case kStageBackgroundColorUnpack:
      return Format("BackgroundColorUnpack Pixel=%u", As<CImageProcess_Parameter_Pixel>(e).dwPixel);
    case kStageC24ToG16:
    case kStageC24ToG8: {
      const auto& b = As<CImageProcess_Parameter_ColorToGray>(e);
      // %g drops trailing zeros and keeps six significant digits, so expected weights have to be
      // written that way, such as 0.25 and not 0.250.
      return Format("%s Pixel=%u weights=%g/%g/%g filter=%u",
                    e.dwStageID == kStageC24ToG8 ? "C24ToG8" : "C24ToG16", b.dwPixel, b.CofficientR,
                    b.CofficientG, b.CofficientB, b.ColorFilter);
    }
    case kStageG8ToLineart: {
      const auto& b = As<CImageProcess_Parameter_Lineart>(e);
      return Format("G8ToLineart Pixel=%u threshold=%u", b.dwPixel, b.bThreshold);
    }
    case kStageG8ToHalftone: {
      const auto& b = As<CImageProcess_Parameter_Halftone>(e);
      return Format("G8ToHalftone Pixel=%u custom=%u index=%u", b.dwPixel, b.blCustomHalftoneTable,
                    b.bTableIndex);
    }
    case kStageC24ToR2YCC: {
      const auto& b = As<CImageProcess_Parameter_C24ToR2YCC>(e);
      return Format("C24ToR2YCC Pixel=%u ycc=%g/%g/%g", b.dwPixel, b.fYCCRPart, b.fYCCGPart, b.fYCCBPart);
    }
    case kStageKetunYCC422ToC24: {
      const auto& b = As<CImageProcess_Parameter_YCCToC24>(e);
      return Format("KetunYCC422ToC24 Pixel=%u ycc=%g/%g/%g gamma=%u", b.dwPixel, b.fYCCRPart, b.fYCCGPart,
                    b.fYCCBPart, b.blApplyGamma);
    }
    case kStageBiLinearScale:
    case kStageNearestScale: {
      const auto& b = As<CImageProcess_Parameter_Scale>(e);
      // byRate=1 goes with a height given by the rate fraction instead of the two lengths, which
      // are then 0.
      return Format("%s src=%ux%u dest=%ux%u rate=%u/%u lineart=%u colour=%u byRate=%u",
                    e.dwStageID == kStageNearestScale ? "NearestScale" : "BiLinearScale", b.dwSrcWidth,
                    b.dwSrcLength, b.dwDestWidth, b.dwDestLength, b.dwYRateFraction[0], b.dwYRateFraction[1],
                    b.blLineart, b.blColor, b.blYByRate);
    }
    case kStageCutImage: {
      const auto& b = As<CImageProcess_Parameter_CutImage>(e);
      // For 1-bit images Pixel and the side cuts count bytes: 322 with cuts of 2 and 2 leaves 318
      // bytes, or 2544 pixels.
      return Format("CutImage colour=%u delay=%u Pixel=%u left=%u right=%u top=%u", b.blColor,
                    b.blDelayCutTop, b.dwPixel, b.dwCutLeft, b.dwCutRight, b.dwCutTop);
    }
    case kStageModifyWidth: {
      const auto& b = As<CImageProcess_Parameter_ModifyWidth>(e);
      return Format("ModifyWidth %u->%u pad=%u", b.dwSrcBytesPerLine, b.dwDstBytesPerLine, b.bPaddingValue);
    }
    default:
      // A stage not described above still shows its ID, so an unexpected one fails the comparison
      // in a readable way.
      return Format("stage 0x%x", e.dwStageID);
  }
}

// With a count of 0 the list pointer is not read, so it may be null.
Strings Describe(uint32_t count, const CImageProcess_InitializeParameter* list) {
  Strings out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(Describe(list[i]));
  return out;
}

// Captures its arguments by value, because the maker runs later from a table row. Each call builds
// a new model, so rows share no state.
ModelMaker Base(std::vector<Device_Features> features, JobInquiryBuilder inquiry = JobInquiryBuilder()) {
  return [=] { return std::unique_ptr<CScanner>(new JobTestModel(features, inquiry)); };
}
template <typename Model>
ModelMaker ModelWith(std::vector<Device_Features> features, JobInquiryBuilder inquiry = JobInquiryBuilder()) {
  return [=] {
    std::vector<Device_Features> list = features;
    // The constructor gets no length, so a 0 closes the feature list.
    list.push_back(0);
    std::unique_ptr<CScanner> m(new Model(list.data()));
    // EXPECT and not ASSERT, since the fatal form needs a function that returns void.
    EXPECT_TRUE(m->SetInquiryData(inquiry.data()));
    return m;
  };
}

// A device item of the model with YCC weights of its own, so a block that takes the item's weights
// shows it.
struct ItemOf {
  // The item only borrows the model. Callers create the model first, so the item is destroyed
  // while its pScanner still points to a living object.
  explicit ItemOf(CScanner* model) : item(new CScannerManagerScannerItem()) {
    item->pScanner = model;
    // Sums of powers of two: they are exact in floating point and print without rounding in
    // Describe. kItemWeights repeats them and has to change with them.
    item->fYCCComponents[0] = 0.25;
    item->fYCCComponents[1] = 0.625;
    item->fYCCComponents[2] = 0.125;
  }
  std::unique_ptr<CScannerManagerScannerItem> item;
};

// Rows are brace-initialized in member order, so a new member belongs at the end with a default,
// as quality has. A quality of 0 selects the speed mode.
struct ListRow {
  const char* name;
  ModelMaker model;
  Change host;
  Change derived;  // set where no model of this driver derives it; null: the derivation's
  Strings image, background;
  uint8_t quality = 1;
};

// Derives the model's parameter, changes it as the row asks and builds both lists.
void CheckLists(const std::vector<ListRow>& rows) {
  for (const ListRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<CScanner> m = row.model();
    ItemOf item(m.get());
    SCANPARAMETER_UNION p = JobScanParameter();
    row.host(p);
    // The host's parameter and the quality mode must both be in place before
    // TransformScanParameter, which derives NewScanParameter and builds the lists from them.
    m->SetAPScanParameter(&p);
    m->SetQualityMode(row.quality != 0);
    m->TransformScanParameter(item.item.get());
    if (row.derived) {
      // The change is applied on top of the derived parameter, so what it does not set, such as
      // the width, stays as derived. Both lists are then built again, as they would otherwise
      // describe the parameter from before the change.
      row.derived(m->NewScanParameter);
      m->InitializeImageVariables(item.item.get());
      m->InitializeBackgroundVariables(item.item.get());
    }
    uint32_t count = 0;
    CImageProcess_InitializeParameter* list = nullptr;
    // Index 0 asks for the image list and index 2 for the background list. The pointer received is
    // only read here and is not freed.
    m->GetImageProcessVariable(0, &count, &list);
    EXPECT_EQ(Describe(count, list), row.image) << "image list";
    m->GetImageProcessVariable(2, &count, &list);
    EXPECT_EQ(Describe(count, list), row.background) << "background list";
  }
}

void Colour24(SCANPARAMETER_UNION& p) {
  p.ScanMode = kModeColor;
  p.BitsPerPixel = 24;
  // Computed from the PixelNum already in p, so a caller that changes the width afterwards must
  // set BytesPerLine again: 2550 pixels give 7650 bytes, 1700 need 5100.
  p.BytesPerLine = 3 * p.PixelNum;
}
// One-bit lines of whole bytes: 2544 pixels over as wide a window.
void OneBit(SCANPARAMETER_UNION& p, uint32_t mode) {
  p.ScanMode = mode;
  p.BitsPerPixel = 1;
  // 2550 pixels would be 318.75 bytes; 2544 is the next lower multiple of 8 and fills 318 bytes
  // exactly, so no padding stage appears unless a row asks for it.
  p.Width = p.PixelNum = 2544;
  p.BytesPerLine = 318;
}
// The host counts patterns from 1: with feature 30, pattern 3 becomes table index 2.
Change Halftone(uint8_t pattern) {
  return [=](SCANPARAMETER_UNION& p) {
    OneBit(p, kModeHalftone);
    p.DitherIndex = pattern;
  };
}
// A value above 318 asks for padded lines; 320 adds a Modify Width stage from 318 to 320 bytes.
Change Lineart(uint32_t bytesPerLine = 318) {
  return [=](SCANPARAMETER_UNION& p) {
    OneBit(p, kModeLineart);
    p.BytesPerLine = bytesPerLine;
  };
}
// Lineart at 50 dpi: the derivation scans gray 8 at 75 dpi, 640 pixels over 825 lines (a window of
// 2550 of which the host takes 424 pixels).
void Lineart50(SCANPARAMETER_UNION& p) {
  // OneBit comes first because the lines below replace its 2544-pixel geometry. The 424 pixels
  // fill 53 bytes exactly.
  OneBit(p, kModeLineart);
  p.Width = 2550;
  p.XRes = p.YRes = 50;
  p.PixelNum = 424;
  p.LineNum = 550;
  p.BytesPerLine = 53;
}

// Gray conversion is expected with these fixed weights, whatever the item holds, while the YCC
// stages are expected with the item's own weights.
const char* const kGrayWeights = "weights=0.212671/0.71516/0.072169";
const char* const kItemWeights = "ycc=0.25/0.625/0.125";

// An INQUIRY reply whose halftone list stands at `position` with `patterns` patterns whose table
// indexes are 10, 11, ... (pattern k at the byte k + 1 after the count).
JobInquiryBuilder HalftoneList(uint16_t position, uint8_t patterns) {
  JobInquiryBuilder b;
  b.length(265).be16(66, position).byte(position, patterns);
  // Writes entries 0 to `patterns`, so reading one byte too early gives 12 instead of 13 for
  // pattern 3. The second condition keeps the bytes inside the 265-byte reply: a list at 260 with
  // 10 patterns stops at byte 264. Pattern 1 would still be there, at byte 262, but the list as a
  // whole runs to 271, and the row expects no stage.
  for (uint32_t k = 0; k <= patterns && position + 1 + k < 265; ++k) b.byte(position + 1 + k, 10 + k);
  return b;
}

TEST(JobImageStages, ListsFromTheHostAndDerivedParameter) {
  const std::string oneBitGray = "G8ToLineart Pixel=2544 threshold=128";
  // The row with cuts, traced: 16 extra pixels on each side make 2544 into 2576, or 322 bytes a
  // line. The image list cuts 2 bytes at either end and is back at 318, while the background list
  // scales 2576 pixels to 2544.
  CheckLists({
      {"host and derived equal: no stage", Base({19}), [](SCANPARAMETER_UNION&) {}, nullptr, {}, {}},
      {"gray 8 from a colour scan, with the host's filter",
       Base({19}),
       [](SCANPARAMETER_UNION& p) { p.ColorFilter = 2; },
       [](SCANPARAMETER_UNION& n) {
         // Only mode and depth change; the host still wants gray 8, so both lists need a
         // conversion, and it must carry the host's filter number.
         n.ScanMode = kModeColor;
         n.BitsPerPixel = 24;
       },
       {std::string("C24ToG8 Pixel=2550 ") + kGrayWeights + " filter=2"},
       {std::string("C24ToG8 Pixel=2550 ") + kGrayWeights + " filter=2"}},
      {"halftone pattern 3 with feature 30",
       Base({19, 30}),
       Halftone(3),
       nullptr,
       {"G8ToHalftone Pixel=2544 custom=0 index=2"},
       {"G8ToHalftone Pixel=2544 custom=0 index=2"}},
      {"halftone from the INQUIRY list, read big-endian",
       Base({19, 43}, HalftoneList(200, 4)),
       Halftone(3),
       nullptr,
       {"G8ToHalftone Pixel=2544 custom=0 index=13"},
       {"G8ToHalftone Pixel=2544 custom=0 index=13"}},
      {"a pattern above P: no halftone stage",
       Base({19, 43}, HalftoneList(200, 4)),
       Halftone(5),
       nullptr,
       {},
       {}},
      {"a list past the kept reply names no pattern",
       Base({19, 43}, HalftoneList(260, 10)),
       Halftone(1),
       nullptr,
       {},
       {}},
      {"a 1-bit scan with cuts of 16 pixels",
       Base({19, 32}, JobInquiryBuilder().pixelBoundaries({16, 0, 0, 0, 0, 0})),
       Lineart(),
       nullptr,
       {"CutImage colour=0 delay=0 Pixel=322 left=2 right=2 top=0"},
       // The background raster keeps the scan's width, 2576 pixels at the boundary of 16.
       {"NearestScale src=2576x0 dest=2544x0 rate=0/0 lineart=1 colour=0 byRate=0"}},
      {"lineart from gray 8", Base({19, 43}), Lineart(), nullptr, {oneBitGray}, {oneBitGray}},
      {"padded host lines: Modify Width last",
       Base({19, 43}),
       Lineart(320),
       nullptr,
       {oneBitGray, "ModifyWidth 318->320 pad=0"},
       {oneBitGray}},
      {"padded gray lines",
       Base({19}),
       [](SCANPARAMETER_UNION& p) { p.BytesPerLine = 2560; },
       nullptr,
       {"ModifyWidth 2550->2560 pad=0"},
       {}},
      {"scaled by lines, speed mode",
       Base({19}, JobInquiryBuilder().pixelBoundaries({8, 16, 8, 8, 8, 8})),
       Lineart50,
       nullptr,
       {"NearestScale src=640x825 dest=424x550 rate=0/0 lineart=0 colour=0 byRate=0",
        "G8ToLineart Pixel=424 threshold=128"},
       {"NearestScale src=640x0 dest=424x0 rate=0/0 lineart=0 colour=0 byRate=0",
        "G8ToLineart Pixel=424 threshold=128"},
       0},
      {"an unknown length scales by the resolutions, quality mode",
       Base({19}, JobInquiryBuilder().pixelBoundaries({8, 16, 8, 8, 8, 8})),
       [](SCANPARAMETER_UNION& p) {
         Lineart50(p);
         // Set after Lineart50, which would put 550 back. Without a line count the 825 to 550
         // lines of the row above cannot be used, so the image stage takes the rate 50/75, which
         // is the same ratio.
         p.LineNum = kUnknownLineCount;
       },
       nullptr,
       {"BiLinearScale src=640x0 dest=424x0 rate=50/75 lineart=0 colour=0 byRate=1",
        "G8ToLineart Pixel=424 threshold=128"},
       {"NearestScale src=640x0 dest=424x0 rate=0/0 lineart=0 colour=0 byRate=0",
        "G8ToLineart Pixel=424 threshold=128"}},
      {"YCC 4:2:2 for a 24-bit colour host: the item's weights",
       Base({19}),
       Colour24,
       [](SCANPARAMETER_UNION& n) {
         // PixelNum stays at the host's 2550, so the image list needs the format conversion alone
         // and no scaling.
         n.ScanMode = kModeYcc422;
         n.BitsPerPixel = 16;
       },
       {std::string("KetunYCC422ToC24 Pixel=2550 ") + kItemWeights + " gamma=0"},
       // A mode without its pixel-boundary byte has the boundary 16: 2550 becomes 2544.
       {"NearestScale src=2544x0 dest=2550x0 rate=0/0 lineart=0 colour=0 byRate=0",
        "BackgroundColorUnpack Pixel=2550"}},
      {"mode 6 with Compression 0x0102 and 12 bits, scanned as colour 24",
       Base({19}),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = kModeColorMayYcc;
         p.Compression = kCompressionYcc420;
         p.BitsPerPixel = 12;
         // 2550 pixels at 12 bits are 3825 bytes, the exact size of a line, so no padding stage
         // follows.
         p.BytesPerLine = 3825;
       },
       nullptr,
       {std::string("C24ToR2YCC Pixel=2550 ") + kItemWeights},
       {std::string("C24ToG8 Pixel=2550 ") + kGrayWeights + " filter=0"}},
  });
}

TEST(JobBackgroundStages, WidthFormatAndColourUnpack) {
  // Unpack width is the host's, not the scan's: where a scale stage is needed it runs first and
  // unpacking works on its result. The row with 1700 pixels spells out its own text.
  const std::string unpack = "BackgroundColorUnpack Pixel=2550";
  auto colourScan = [](SCANPARAMETER_UNION& n) {
    n.ScanMode = kModeColor;
    n.BitsPerPixel = 24;
  };
  // With this mode the image list is expected to stay empty, while the background is still
  // converted from colour.
  auto jpegColourScan = [](SCANPARAMETER_UNION& n) {
    n.ScanMode = kModeJpegColor3;
    n.BitsPerPixel = 24;
  };
  auto background4 = [](SCANPARAMETER_UNION& p) {
    Colour24(p);
    // The line count appears as both source and destination length of the scale stage, so only the
    // width is scaled. Rows that leave it alone show a length of 0.
    p.byBackgroundLines = 4;
  };
  // The third boundary is the one for colour: 2550 / 16 is 159.4, and 159 x 16 gives the 2544 of
  // the row below.
  const JobInquiryBuilder colour16 = JobInquiryBuilder().pixelBoundaries({0, 0, 16, 0, 0, 0});
  CheckLists({
      {"24-bit colour, feature 19, a boundary of 0 counts as 1", Base({19}), Colour24, nullptr, {}, {unpack}},
      {"feature 19: the scan width rounded down to the boundary",
       Base({19}, colour16),
       background4,
       nullptr,
       {},
       {"NearestScale src=2544x4 dest=2550x4 rate=0/0 lineart=0 colour=1 byRate=0", unpack}},
      {"without 19: INQUIRY 24-26 at the scan's resolution, rounded down",
       Base({}, JobInquiryBuilder(colour16).be24(24, 2600)),
       [](SCANPARAMETER_UNION& p) {
         Colour24(p);
         p.XRes = p.YRes = 200;
         p.PixelNum = 1700;
         p.LineNum = 2200;
         // Replaces the 7650 that Colour24 computed from 2550 pixels: 3 x 1700 = 5100. Left as it
         // was, it would ask for padded lines.
         p.BytesPerLine = 5100;
         p.byBackgroundLines = 2;
       },
       nullptr,
       {},
       // 2600 x 200 / 300 = 1733, down to 1728.
       {"NearestScale src=1728x2 dest=1700x2 rate=0/0 lineart=0 colour=1 byRate=0",
        "BackgroundColorUnpack Pixel=1700"}},
      {"gray 16 from colour: C24ToG16",
       Base({19}),
       [](SCANPARAMETER_UNION& p) {
         p.BitsPerPixel = 16;
         // Two bytes for each of the 2550 pixels. The host's mode stays gray; only its depth
         // changes.
         p.BytesPerLine = 5100;
       },
       colourScan,
       {std::string("C24ToG16 Pixel=2550 ") + kGrayWeights + " filter=0"},
       {std::string("C24ToG16 Pixel=2550 ") + kGrayWeights + " filter=0"}},
      {"YCC 4:2:2 of 12 bits, uncompressed: C24ToR2YCC",
       Base({19}),
       [](SCANPARAMETER_UNION& p) {
         // The reverse of the mode 6 row with compression: here the background list gets
         // C24ToR2YCC and the image list gets C24ToG8.
         p.ScanMode = kModeYcc422;
         p.BitsPerPixel = 12;
         p.BytesPerLine = 3825;
       },
       colourScan,
       {std::string("C24ToG8 Pixel=2550 ") + kGrayWeights + " filter=0"},
       {std::string("C24ToR2YCC Pixel=2550 ") + kItemWeights}},
      {"JPEG colour counts as colour: C24ToG8 and the one-bit output",
       Base({19}),
       Lineart(),
       jpegColourScan,
       {},
       {std::string("C24ToG8 Pixel=2544 ") + kGrayWeights + " filter=0",
        "G8ToLineart Pixel=2544 threshold=128"}},
  });
}

// ---- Round trip ----

struct TripRow {
  // Holds no expected list: a trip is judged by the size of what comes out, and by its bytes where
  // no stage runs.
  const char* name;
  ModelMaker model;
  Change host;
  uint8_t quality = 1;
};

// The device's page at the derived geometry: a demo page for gray and colour, the simulator's
// byte pattern for 1-bit lines.
StageBytes DevicePage(const SCANPARAMETER_UNION& n, uint32_t lines) {
  // The product is taken in 64 bits before the division, so a large width times depth cannot
  // overflow.
  const uint32_t lineBytes = static_cast<uint32_t>(uint64_t{n.BitsPerPixel} * n.PixelNum / 8);
  if (n.BitsPerPixel == 8 || n.BitsPerPixel == 24)
    return MakeDemoPage(static_cast<int>(n.PixelNum), static_cast<int>(lines), n.BitsPerPixel / 8, 1);
  return SimPageBytes(1, 0, 0, uint64_t{lineBytes} * lines);
}

TEST(JobImageStages, APageAtTheDerivedGeometryComesBackAtTheHosts) {
  // A fixed seed gives the same block splits on every run, so a failure can be repeated.
  std::mt19937 random(660);
  const std::vector<TripRow> rows = {
      {"CDarul, 250-dpi gray scanned at 300, two-tap", ModelWith<CDarul>({}),
       [](SCANPARAMETER_UNION& p) {
         p.XRes = p.YRes = 250;
         // 2550 x 250 / 300 = 2125, and at gray 8 a pixel is a byte, so one value serves both
         // fields. The lines go the same way, 3300 to 2750.
         p.PixelNum = p.BytesPerLine = 2125;
         p.LineNum = 2750;
       }},
      {"CDarul, 250-dpi gray scanned at 300, nearest", ModelWith<CDarul>({}),
       [](SCANPARAMETER_UNION& p) {
         p.XRes = p.YRes = 250;
         p.PixelNum = p.BytesPerLine = 2125;
         p.LineNum = 2750;
       },
       0},
      {"lineart from gray", Base({43}), Lineart()},
      {"padded host lines", Base({43}), Lineart(320)},
      {"a 1-bit scan with cuts", Base({32}, JobInquiryBuilder().pixelBoundaries({16, 0, 0, 0, 0, 0})),
       Lineart()},
      {"lineart at 50 dpi from gray at 75",
       Base({}, JobInquiryBuilder().pixelBoundaries({8, 16, 8, 8, 8, 8})), Lineart50, 0},
      {"CBulus with an equal parameter", ModelWith<CBulus>({}), Colour24},
  };
  for (const TripRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<CScanner> m = row.model();
    ItemOf item(m.get());
    SCANPARAMETER_UNION a = JobScanParameter();
    row.host(a);
    m->SetAPScanParameter(&a);
    m->SetQualityMode(row.quality != 0);
    m->TransformScanParameter(item.item.get());
    // A reference into the model, which outlives it in this pass of the loop.
    const SCANPARAMETER_UNION& n = m->NewScanParameter;
    const uint32_t lines = m->dwDerivedLines;
    const uint32_t deviceLineBytes = static_cast<uint32_t>(uint64_t{n.BitsPerPixel} * n.PixelNum / 8);
    const StageBytes page = DevicePage(n, lines);
    // The slices below step through the page by deviceLineBytes, so a page of another size would
    // send the iterators past its end; hence the fatal check.
    ASSERT_EQ(page.size(), size_t{deviceLineBytes} * lines);

    uint32_t count = 0;
    CImageProcess_InitializeParameter* list = nullptr;
    m->GetImageProcessVariable(0, &count, &list);
    CImageProcess pipeline(JobStageTable(), CImageProcess_JobCodes);
    ASSERT_TRUE(pipeline.Initialize(count, list)) << JobImageProcessStatus(pipeline);
    StageBytes out;
    size_t at = 0;
    // Blocks are whole lines but of varying sizes, so a stage that keeps lines over from one call
    // to the next has to join them correctly.
    for (uint32_t block : RandomSplit(lines, 300, &random)) {
      // A copy, so a stage working in place cannot alter `page`, which is compared at the end.
      StageBytes in(page.begin() + static_cast<std::ptrdiff_t>(at),
                    page.begin() + static_cast<std::ptrdiff_t>(at + size_t{block} * deviceLineBytes));
      at += size_t{block} * deviceLineBytes;
      uint8_t* result = nullptr;
      uint32_t size = 0;
      ASSERT_TRUE(pipeline.Process(in.data(), static_cast<uint32_t>(in.size()), &result, &size));
      // Taken over before `in` goes out of scope, since the result may point into the input.
      out.insert(out.end(), result, result + size);
    }
    // With stages in the list only the size is checked, not the pixels. The message turns the
    // bytes into lines, which shows at once whether lines were lost or added.
    EXPECT_EQ(out.size(), size_t{a.BytesPerLine} * a.LineNum)
        << "lines " << out.size() / a.BytesPerLine << " of " << a.LineNum;
    if (count == 0) {
      EXPECT_EQ(out, page) << "no stage: the page as it came";
    }
  }
}

TEST(JobImageStages, LineartFromGrayPacksEightPixelsABlackBitFirst) {
  JobTestModel m({43});
  ItemOf item(&m);
  SCANPARAMETER_UNION a = JobScanParameter();
  // Used for its 1-bit mode; the lines below replace its geometry with one small line. 16 pixels
  // fill 2 bytes, so BytesPerLine 3 leaves one byte of padding.
  Lineart(320)(a);
  a.PixelNum = 16;
  a.BytesPerLine = 3;
  a.LineNum = 1;
  m.SetAPScanParameter(&a);
  // Set by hand in place of TransformScanParameter, so the scan keeps exactly the host's 16 pixels
  // and only mode and depth differ. No scaling or cutting can then disturb the bits.
  m.NewScanParameter = a;
  m.NewScanParameter.ScanMode = kModeGray;
  m.NewScanParameter.BitsPerPixel = 8;
  // Must follow the changes to NewScanParameter, because the stages are built from its values at
  // this moment.
  m.InitializeImageVariables(item.item.get());
  CImageProcess pipeline(JobStageTable(), CImageProcess_JobCodes);
  ASSERT_TRUE(pipeline.Initialize(m.dwImageStageCount, m.ImageStages));
  // 128 and darker are black (1); the third byte is Modify Width's padding.
  StageBytes line = {0, 255, 128, 129, 255, 255, 255, 255, 10, 10, 10, 10, 200, 200, 200, 127};
  uint8_t* out = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(pipeline.Process(line.data(), 16, &out, &size));
  // The first pixel lands in the highest bit. 0, 255, 128, 129 and four times 255 give 1010 0000,
  // or 0xA0; four times 10, three times 200 and 127 give 1111 0001, or 0xF1.
  EXPECT_EQ(StageBytes(out, out + size), (StageBytes{0xA0, 0xF1, 0x00}));
}

}  // namespace
