// The scan-parameter check: one table of (INQUIRY reply, model features, duplex style, host
// parameter) against the reason logged, covering every reason at least once.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DriverLog.h"
#include "ScanInitial.h"
#include "TestModel.h"
#include "zelkobj.h"

namespace {

using Lines = std::vector<std::string>;

// Two different steps share this text: step 1 uses it for a mode or total depth it refuses, step 2
// for a channel depth that byte 61 does not offer. A row that expects it therefore cannot tell by
// the message alone which step refused, and the row's own settings must make that clear.
const char kModeOrDepth[] = "Device does not support this scan mode or bit per pixel.";

// A row lists only its departures from the builders' default reply and default page. The first row
// shows that these defaults are accepted, so the reason in another row comes from what that row
// changes, not from the base it starts from.
struct Case {
  const char* name;
  std::function<void(InquiryBuilder&)> inquiry;
  // A feature can open a mode as well as tighten a rule. Feature 7 lets mode 6 past "Not support
  // R2 YCC", so the YCC row of feature 29 lists both; with 29 alone it would stop in step 1 and
  // never reach the pixel boundary.
  std::vector<Device_Features> features;
  // Matters together with method 4 and the option bits: styles 4 and 5 are refused for 0x2000 and
  // 0x0800, style 1 passes with both bits set (0x2800), and style 4 passes when the method is the
  // feeder.
  uint32_t duplexMode;
  std::function<void(ScanParameterBuilder&)> parameter;
  // Given without the prefix "Check Scan Parameter error = ", which the test puts in front. A null
  // also demands that nothing is logged.
  const char* reason;  // null: accepted
};

// Same and Host keep the builder as constructed. They are needed because the test calls both
// functions of a row without testing for an empty one, and calling an empty std::function throws.
void Same(InquiryBuilder&) {}
void Host(ScanParameterBuilder&) {}

// Features that allow the YCC mode; the JPEG and duplex abilities.
void Jpeg(InquiryBuilder& i) { i.deviceJpeg(true); }
// Duplex rows of step 6 need this bit: without it method 4 is already refused in step 3, as the
// row "duplex not offered" shows.
void Duplex(InquiryBuilder& i) { i.setBits(62, 0x04); }

// clang-format off
const Case kCases[] = {
    {"colour page", Same, {}, 0, Host, nullptr},
    // Step 1: scan modes.
    {"mode 5", Same, {}, 0, [](ScanParameterBuilder& p) { p.mode(5, 24); }, "Unknown scan mode"},
    {"mode 12", Same, {}, 0, [](ScanParameterBuilder& p) { p.mode(12, 24); }, "Unknown scan mode"},
    {"lineart without byte 60 bit 6", [](InquiryBuilder& i) { i.byte(60, 0); }, {}, 0,
     [](ScanParameterBuilder& p) { p.mode(0, 1); }, kModeOrDepth},
    {"colour of 32 bits", Same, {}, 0, [](ScanParameterBuilder& p) { p.mode(4, 32); }, kModeOrDepth},
    {"YCC unsupported", Same, {}, 0, [](ScanParameterBuilder& p) { p.mode(6, 24).lines(3300); },
     "Not support R2 YCC"},
    {"YCC with compression", Same, {7}, 0, [](ScanParameterBuilder& p) { p.mode(6, 24).compression(5); },
     "Not support R2 YCC compression argument"},
    {"YCC by byte 128", [](InquiryBuilder& i) { i.setBits(128, 0x40); }, {}, 0,
     [](ScanParameterBuilder& p) { p.mode(6, 24); }, nullptr},
    {"YCC by byte 129", [](InquiryBuilder& i) { i.setBits(129, 0x80); }, {}, 0,
     [](ScanParameterBuilder& p) { p.mode(6, 24); }, nullptr},
    {"YCC 12 bits by feature 3, 4-bit channels without byte 61 bit 6", Same, {3}, 0,
     [](ScanParameterBuilder& p) { p.mode(6, 12); }, nullptr},
    {"YCC odd line count", Same, {1}, 0, [](ScanParameterBuilder& p) { p.mode(6, 24).lines(3301); },
     "Line boundary is error"},
    {"D2 JPEG unsupported", Same, {}, 0, [](ScanParameterBuilder& p) { p.mode(7, 24); }, "Not support D2 JPEG"},
    {"D2 JPEG gray unsupported", Same, {}, 0, [](ScanParameterBuilder& p) { p.mode(11, 8); }, "Not support D2 JPEG"},
    {"D2 JPEG colour of 8 bits", Jpeg, {}, 0, [](ScanParameterBuilder& p) { p.mode(8, 8); },
     "Not supported BitsPerPixel for D2 JPEG(Color mode)"},
    {"D2 JPEG quality 101", Jpeg, {}, 0, [](ScanParameterBuilder& p) { p.mode(9, 24).compression(101); },
     "Not support D2 Jpeg compression argument"},
    {"D2 JPEG quality 132", Jpeg, {}, 0, [](ScanParameterBuilder& p) { p.mode(10, 24).compression(132); },
     "Not support D2 Jpeg compression argument"},
    {"D2 JPEG quality 100", Jpeg, {}, 0, [](ScanParameterBuilder& p) { p.mode(7, 24).compression(100); }, nullptr},
    {"D2 JPEG quality 128", Jpeg, {}, 0, [](ScanParameterBuilder& p) { p.mode(9, 24).compression(128); }, nullptr},
    {"D2 JPEG quality 131", Jpeg, {}, 0, [](ScanParameterBuilder& p) { p.mode(10, 24).compression(131); }, nullptr},
    {"D2 JPEG gray of 24 bits", Jpeg, {}, 0, [](ScanParameterBuilder& p) { p.mode(11, 24); },
     "Not supported BitsPerPixel for D2 JPEG(Gray mode)"},
    {"D2 JPEG gray", Jpeg, {}, 0, [](ScanParameterBuilder& p) { p.mode(11, 8); }, nullptr},
    // Step 2: channel depths against byte 61.
    {"gray 16 without bit 1", Same, {}, 0, [](ScanParameterBuilder& p) { p.mode(2, 16); }, kModeOrDepth},
    {"gray 16", [](InquiryBuilder& i) { i.setBits(61, 0x02); }, {}, 0, [](ScanParameterBuilder& p) { p.mode(2, 16); },
     nullptr},
    {"gray 4 without bit 6", Same, {}, 0, [](ScanParameterBuilder& p) { p.mode(2, 4); }, kModeOrDepth},
    {"colour 48", [](InquiryBuilder& i) { i.bitDepths(0x02); }, {}, 0, [](ScanParameterBuilder& p) { p.mode(3, 48); },
     nullptr},
    {"colour 30", [](InquiryBuilder& i) { i.bitDepths(0x08); }, {}, 0, [](ScanParameterBuilder& p) { p.mode(4, 30); },
     nullptr},
    {"colour 36 without bit 2", Same, {}, 0, [](ScanParameterBuilder& p) { p.mode(4, 36); }, kModeOrDepth},
    {"colour 18", [](InquiryBuilder& i) { i.bitDepths(0x20); }, {}, 0, [](ScanParameterBuilder& p) { p.mode(4, 18); },
     nullptr},
    {"colour 9", [](InquiryBuilder& i) { i.bitDepths(0xFF); }, {}, 0, [](ScanParameterBuilder& p) { p.mode(4, 9); },
     kModeOrDepth},
    {"lineart", Same, {}, 0, [](ScanParameterBuilder& p) { p.mode(0, 1); }, nullptr},
    // Step 3: scan methods against byte 62.
    {"method 6", Same, {}, 0, [](ScanParameterBuilder& p) { p.method(6); }, "Device does not support this scan method"},
    {"duplex not offered", Same, {}, 0, [](ScanParameterBuilder& p) { p.method(4); },
     "Device does not support this scan method"},
    {"feeder without 0x70", [](InquiryBuilder& i) { i.scanSources(0x88); }, {}, 0,
     [](ScanParameterBuilder& p) { p.method(1); }, "Device does not support this scan method"},
    {"method 3", Same, {}, 0, [](ScanParameterBuilder& p) { p.method(3); }, nullptr},
    // Step 4: resolutions.
    {"700 dpi", Same, {}, 0, [](ScanParameterBuilder& p) { p.resolution(700, 700); },
     "Resolution exceed device's resolution"},
    {"X and Y differ", Same, {}, 0, [](ScanParameterBuilder& p) { p.resolution(300, 600); },
     "Device does not support X/Y resolution different"},
    {"X and Y differ, allowed", [](InquiryBuilder& i) { i.setBits(50, 0x01); }, {}, 0,
     [](ScanParameterBuilder& p) { p.resolution(300, 600); }, nullptr},
    // Step 5: pixel and line boundaries.
    {"colour pixel boundary", Same, {}, 0, [](ScanParameterBuilder& p) { p.pixels(2481); }, "Pixel boundary is error"},
    {"pixel-unit byte 0", [](InquiryBuilder& i) { i.granule(0, 0); }, {}, 0,
     [](ScanParameterBuilder& p) { p.pixels(2481); }, nullptr},
    {"halftone by the pattern of byte 64", [](InquiryBuilder& i) { i.granule(5, 3).byte(64, 2); }, {}, 0,
     [](ScanParameterBuilder& p) { p.mode(1, 1).pattern(2).pixels(2480); }, "Pixel boundary is error"},
    {"halftone of another pattern", [](InquiryBuilder& i) { i.granule(5, 3).byte(64, 2); }, {}, 0,
     [](ScanParameterBuilder& p) { p.mode(1, 1).pattern(1).pixels(2480); }, nullptr},
    {"feature 29 lineart", Same, {29}, 0, [](ScanParameterBuilder& p) { p.mode(0, 1).pixels(2484); },
     "Pixel boundary is error"},
    {"feature 29 gray 4", [](InquiryBuilder& i) { i.setBits(61, 0x40); }, {29}, 0,
     [](ScanParameterBuilder& p) { p.mode(2, 4).pixels(2481); }, "Pixel boundary is error"},
    {"feature 29 colour has no pixel unit", Same, {29}, 0, [](ScanParameterBuilder& p) { p.pixels(2481); }, nullptr},
    {"feature 29 YCC", Same, {29, 7}, 0, [](ScanParameterBuilder& p) { p.mode(6, 24).pixels(2481); },
     "Pixel boundary is error"},
    // Step 6: duplex run single-sided.
    {"duplex style 4, continuous", Duplex, {}, 4, [](ScanParameterBuilder& p) { p.method(4).ext(0x2000); },
     "Device Duplex mode in simplex flow --> Can not do duplex continuous scan"},
    {"duplex style 5, both sides together", Duplex, {}, 5, [](ScanParameterBuilder& p) { p.method(4).ext(0x0800); },
     "Device Duplex mode in simplex flow --> Can not transfer both side in duplex mode"},
    {"duplex style 1, continuous", Duplex, {}, 1, [](ScanParameterBuilder& p) { p.method(4).ext(0x2800); }, nullptr},
    {"duplex style 4, feeder", [](InquiryBuilder& i) { i.setBits(62, 0x70); }, {}, 4,
     [](ScanParameterBuilder& p) { p.method(1).ext(0x2000); }, nullptr},
    // Steps 7 and 8: option bits.
    {"continue and stop on multi-feed", Same, {}, 0, [](ScanParameterBuilder& p) { p.ext(0x0408); },
     "Set Continue Scan and Stop Scan if multi feed. Logic Error"},
    {"intelligent multi-feed unsupported", Same, {}, 0, [](ScanParameterBuilder& p) { p.multiFeedStyle(2); },
     "Firmware does not support intelligent multi feed but AP set it."},
    {"intelligent multi-feed", [](InquiryBuilder& i) { i.setBits(133, 0x02); }, {}, 0,
     [](ScanParameterBuilder& p) { p.multiFeedStyle(1); }, nullptr},
};
// clang-format on

TEST(CheckScanParameter, RefusesWithTheFirstReasonAndChangesNothing) {
  // The checks in this loop are EXPECTs, so a failing row does not hide the rows after it; the
  // trace names the row in the output.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    InquiryBuilder inquiry;
    c.inquiry(inquiry);
    ScanParameterBuilder parameter;
    c.parameter(parameter);
    // Locals are destroyed in reverse order, so the model, declared before the scope object that
    // receives its address, outlives that object.
    TestModel model(c.features);
    model.dwDuplexMode = c.duplexMode;
    ScopedInquiry useInquiry(inquiry);
    ScopedCurrentModel useModel(&model);
    // The host parameter is a global shared with other tests. No ASSERT may stand between here and
    // the restore at the end of the loop body, because it would return early and leave this row's
    // parameter in place.
    tagScanParameter saved = gSaveScanParameter;
    gSaveScanParameter = parameter;
    // Clears what earlier tests may have left, so that the zero status expected below speaks for
    // this call alone.
    ClearStatusWords();

    bool accepted;
    // Declared outside the block because the log object ends with it; the messages are copied out
    // while it still exists.
    Lines lines;
    {
      ScopedDriverLog log(1);
      accepted = CheckScanParameter();
      lines = log.Messages();
    }

    EXPECT_EQ(accepted, c.reason == nullptr);
    Lines want;
    // At most one line is wanted. A row that breaks several rules must therefore log the first
    // reason and stop, and an accepted row must leave the log empty.
    if (c.reason) want.push_back(std::string("Check Scan Parameter error = ") + c.reason);
    EXPECT_EQ(lines, want);
    // Compares whole records, so a field that the check adjusted would show even if the row never
    // set it. This holds for accepted rows too: the check may judge the parameter but not correct
    // it.
    EXPECT_EQ(memcmp(&gSaveScanParameter, &parameter.record, sizeof parameter.record), 0);
    EXPECT_EQ(memcmp(&InquiryData, inquiry.data(), sizeof InquiryData), 0);
    // A refusal is told by the return value and the log line only; the status words stay at zero.
    EXPECT_EQ(dwStatus, 0u);
    EXPECT_EQ(dwStatusLong, 0);
    gSaveScanParameter = saved;
  }
}

// Without a current model the check still runs on the device's abilities alone.
TEST(CheckScanParameter, WorksWithoutACurrentModel) {
  InquiryBuilder inquiry;
  ScopedInquiry useInquiry(inquiry);
  // With a null current model there are no features and no duplex style to ask for, so the check
  // must manage without reading them through the pointer.
  ScopedCurrentModel noModel(nullptr);
  tagScanParameter saved = gSaveScanParameter;
  gSaveScanParameter = ScanParameterBuilder();
  EXPECT_TRUE(CheckScanParameter());
  // Mode 6 needs either a model feature or a bit in byte 128 or 129. There is no model here and
  // the default reply has neither bit, so the answer is no. The rows that set one of those bits
  // pass with the same mode and default page, which rules out the other settings as the cause.
  gSaveScanParameter = ScanParameterBuilder().mode(6, 24);
  EXPECT_FALSE(CheckScanParameter());
  gSaveScanParameter = saved;
}

}  // namespace
