// The scan-parameter check: one table that reaches every refusal and the edges between passing and
// refused, on a device whose INQUIRY reply and features each row chooses.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "DriverLog.h"
#include "JobSimScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"

namespace {

using Inquiry = std::function<void(JobInquiryBuilder&)>;
using Change = std::function<void(SCANPARAMETER_UNION&)>;

// One case of the table. The loop applies inquiry to a device that would accept the default
// parameter, applies change to that default parameter, and then compares the outcome with refusal.
// A row therefore states only what differs from an accepted scan.
struct Row {
  const char* name;
  // Feature numbers handed to the model beside the INQUIRY reply. Some checks accept either
  // source: YCC 4:2:2 passes by F bit 10, by feature 7 or by feature 4.
  std::vector<Device_Features> features;
  Inquiry inquiry;
  Change change;
  // The text after "Check Scan Parameter error = " in the log, so it has to match the driver's
  // message letter for letter, spelling included.
  const char* refusal;  // null: accepted
};

// A device that takes the default parameter: every method, 50 to 600 dpi, no pixel boundary.
JobInquiryBuilder Able() {
  // Each row's inquiry runs on a fresh copy of this builder. A new row needs to set only the
  // values it is about, and a limit made tighter here would affect every row that relies on it.
  return JobInquiryBuilder().scanMethods(0xFF).maxResolution(600).maxVertical(600, 600).minResolution(50);
}

// The loop calls row.inquiry without testing it, and an empty std::function throws when called, so
// rows that need no device change pass this instead of null.
const auto kNoInquiry = [](JobInquiryBuilder&) {};

// The three values are captured by copy because the returned function runs long after this call
// has ended. Compression is written even when omitted, so such rows are checked with 0.
Change Mode(uint32_t mode, uint8_t bits, uint16_t compression = 0) {
  return [=](SCANPARAMETER_UNION& p) {
    p.ScanMode = mode;
    p.BitsPerPixel = bits;
    p.Compression = compression;
  };
}
Inquiry Byte(int at, uint8_t v) {
  return [=](JobInquiryBuilder& q) { q.byte(at, v); };
}
// Byte 93 is written even when omitted, which makes it 0. Flags(0x10000) thus describes a device
// with F bit 16 set but byte 93 bit 3 clear, and the JPEG row using it is refused.
Inquiry Flags(uint32_t f, uint8_t byte93 = 0) {
  return [=](JobInquiryBuilder& q) { q.abilityFlags(f).byte(93, byte93); };
}

// Rows mostly come in pairs that differ in one condition. Where a flag bit is required, the
// refused row sets its neighbours: JBIG 0 needs F bit 13 and is refused with 0xC000, which is bits
// 14 and 15, so testing the wrong bit would fail here. JPEG compression is probed on both sides of
// its limits: 4, 129 and 132 pass, while 5, 128 and 133 are refused.
TEST(JobParameterCheck, EveryRefusalAndItsEdges) {
  const Row rows[] = {
      {"defaults", {}, kNoInquiry, [](SCANPARAMETER_UNION&) {}, nullptr},
      {"mode 6", {}, kNoInquiry, Mode(6, 24), "Unknown scan mode"},
      {"mode 0x8000000", {}, kNoInquiry, Mode(0x8000000, 8), "Unknown scan mode"},
      {"JPEG without byte 93 bit 3", {}, Flags(0x10000), Mode(0x3000004, 24), "Not support set 0 JPEG"},
      {"colour JPEG at 8 bits", {}, Flags(0, 0x08), Mode(0x4000004, 8), "Not supported JPEG(Color mode)"},
      {"colour JPEG at 8 bits with F bit 16", {}, Flags(0x10000, 0x08), Mode(0x5000004, 8), nullptr},
      {"colour JPEG at 24 bits", {}, Flags(0, 0x08), Mode(0x3000004, 24), nullptr},
      {"gray JPEG at 4 bits", {}, Flags(0, 0x08), Mode(0x6000002, 4), "Not supported JPEG(Gray mode)"},
      {"gray JPEG at 4 bits with F bit 12", {}, Flags(0x1000, 0x08), Mode(0x6000002, 4), nullptr},
      {"gray JPEG at 8 bits without F bit 12", {}, Flags(0, 0x08), Mode(0x6000002, 8), nullptr},
      {"gray JPEG at 8 bits with F bit 12", {}, Flags(0x1000, 0x08), Mode(0x6000002, 8), nullptr},
      {"JPEG compression 4", {}, Flags(0, 0x08), Mode(0x3000004, 24, 4), nullptr},
      {"JPEG compression 129", {}, Flags(0, 0x08), Mode(0x3000004, 24, 129), nullptr},
      {"JPEG compression 132", {}, Flags(0, 0x08), Mode(0x3000004, 24, 132), nullptr},
      {"JPEG compression 5",
       {},
       Flags(0, 0x08),
       Mode(0x3000004, 24, 5),
       "Not support Jpeg compression argument"},
      {"JPEG compression 128",
       {},
       Flags(0, 0x08),
       Mode(0x3000004, 24, 128),
       "Not support Jpeg compression argument"},
      {"JPEG compression 133",
       {},
       Flags(0, 0x08),
       Mode(0x3000004, 24, 133),
       "Not support Jpeg compression argument"},
      {"YCC without any sign", {}, Flags(0, 0x40), Mode(0x1000004, 16), "Not support YCC"},
      {"YCC 4:2:2 by F bit 10", {}, Flags(0x400, 0x40), Mode(0x1000004, 16), nullptr},
      {"YCC 4:2:2 by feature 7", {7}, Flags(0, 0x40), Mode(0x1000004, 16), nullptr},
      {"YCC 4:2:2 by feature 4", {4}, Flags(0, 0x40), Mode(0x1000004, 16), nullptr},
      {"YCC 4:2:2 without byte 93 bit 6", {}, Flags(0x400, 0x80), Mode(0x1000004, 16), "Not support YCC422"},
      {"YCC 4:2:0 without byte 93 bit 7", {7}, Flags(0, 0x40), Mode(0x2000004, 12), "Not support YCC420"},
      {"YCC 4:2:0 by byte 93 bit 7", {}, Flags(0, 0x80), Mode(0x2000004, 12), nullptr},
      {"YCC with compression 1",
       {7},
       Flags(0x400, 0xC0),
       Mode(0x2000004, 12, 1),
       "Not support YCC compression argument"},
      {"JBIG 0 without F bit 13", {}, Flags(0xC000), Mode(0x7000000, 1), "Not supported JBIG"},
      {"JBIG 0 with F bit 13", {}, Flags(0x2000), Mode(0x7000000, 1), nullptr},
      {"JBIG 1 without F bit 14", {}, Flags(0xA000), Mode(0x7000001, 1), "Not supported JBIG"},
      {"JBIG 1 with F bit 14", {}, Flags(0x4000), Mode(0x7000001, 1), nullptr},
      {"JBIG 3 without F bit 13", {}, Flags(0xC000), Mode(0x7000003, 1), "Not supported JBIG"},
      {"JBIG 3 with F bit 13", {}, Flags(0x2000), Mode(0x7000003, 1), nullptr},
      {"JBIG 5 without F bit 15", {}, Flags(0x6000), Mode(0x7000005, 1), "Not supported JBIG"},
      {"JBIG 5 with F bit 15", {}, Flags(0x8000), Mode(0x7000005, 1), nullptr},
      {"method 6",
       {},
       kNoInquiry,
       [](SCANPARAMETER_UNION& p) { p.ScanMethod = 6; },
       "Device does not support this scan method"},
      {"flatbed on a feeder-only device",
       {},
       [](JobInquiryBuilder& q) { q.scanMethods(0x50); },
       [](SCANPARAMETER_UNION& p) { p.ScanMethod = 0; },
       "Device does not support this scan method"},
      {"duplex without bit 2",
       {},
       [](JobInquiryBuilder& q) { q.scanMethods(0xFB); },
       [](SCANPARAMETER_UNION& p) { p.ScanMethod = 4; },
       "Device does not support this scan method"},
      {"method 2 by bit 3",
       {},
       [](JobInquiryBuilder& q) { q.scanMethods(0x08); },
       [](SCANPARAMETER_UNION& p) { p.ScanMethod = 2; },
       nullptr},
      {"horizontal above the largest",
       {},
       kNoInquiry,
       [](SCANPARAMETER_UNION& p) { p.XRes = 601; },
       "Resolution exceed device's Maxmum resolution"},
      {"method 0 above bytes 62-63",
       {},
       [](JobInquiryBuilder& q) { q.maxVertical(600, 300); },
       [](SCANPARAMETER_UNION& p) {
         p.ScanMethod = 0;
         // Both resolutions change together, otherwise the refusal for differing X and Y could
         // apply. 400 is below the horizontal limit of 600 but above the 300 given for this
         // method; the next row passes the same 400 with the default method.
         p.XRes = p.YRes = 400;
       },
       "Resolution exceed device's Maxmum resolution"},
      {"method 1 at the same resolution",
       {},
       [](JobInquiryBuilder& q) { q.maxVertical(600, 300); },
       [](SCANPARAMETER_UNION& p) { p.XRes = p.YRes = 400; },
       nullptr},
      {"below the smallest",
       {},
       kNoInquiry,
       [](SCANPARAMETER_UNION& p) { p.YRes = 40; },
       "Resolution exceed device's Minimum resolution"},
      {"X and Y differ",
       {},
       kNoInquiry,
       [](SCANPARAMETER_UNION& p) { p.YRes = 200; },
       "Device does not support X/Y resolution different"},
      {"X and Y differ with byte 88 bit 2",
       {},
       Byte(88, 0x04),
       [](SCANPARAMETER_UNION& p) { p.YRes = 200; },
       nullptr},
      {"gray off its boundary", {}, Byte(71, 16), [](SCANPARAMETER_UNION&) {}, "Pixel boundary is error"},
      {"gray on its boundary", {}, Byte(71, 16), [](SCANPARAMETER_UNION& p) { p.PixelNum = 2560; }, nullptr},
      {"colour JPEG by byte 72",
       {},
       [](JobInquiryBuilder& q) { q.byte(72, 16).byte(93, 0x08); },
       Mode(0x3000004, 24),
       "Pixel boundary is error"},
      {"a boundary of 0 tests nothing",
       {},
       kNoInquiry,
       [](SCANPARAMETER_UNION& p) { p.PixelNum = 2551; },
       nullptr},
      {"lineart off 8 with feature 28",
       {28},
       Byte(70, 1),
       [](SCANPARAMETER_UNION& p) {
         // Mode returns a function, which is applied to p at once so that the width can be changed
         // as well. Byte 70 asks for a boundary of 1, which any width meets, so the refusal has to
         // come from the multiple of 8: 2551 is 318 * 8 + 7.
         Mode(0, 1)(p);
         p.PixelNum = 2551;
       },
       "Pixel boundary is error"},
      {"gray with feature 28 not tested", {28}, Byte(71, 16), [](SCANPARAMETER_UNION&) {}, nullptr},
      {"4-bit gray off 2 with feature 28",
       {28},
       kNoInquiry,
       [](SCANPARAMETER_UNION& p) {
         Mode(2, 4)(p);
         // An odd width leaves half a byte at 4 bits a pixel. The device reports no boundary of
         // its own, so feature 28 alone brings the refusal.
         p.PixelNum = 2551;
       },
       "Pixel boundary is error"},
      {"0x80000000 lines in duplex",
       {},
       kNoInquiry,
       [](SCANPARAMETER_UNION& p) {
         p.ScanMethod = 4;
         // Twice 0x80000000 is 0x100000000, which no longer fits in 32 bits. The next row shows
         // the same count passing when the method is not duplex.
         p.LineNum = 0x80000000;
       },
       "Line count is too large"},
      {"0x80000000 lines from the feeder",
       {},
       kNoInquiry,
       [](SCANPARAMETER_UNION& p) { p.LineNum = 0x80000000; },
       nullptr},
      {"unknown length in duplex",
       {},
       kNoInquiry,
       [](SCANPARAMETER_UNION& p) {
         p.ScanMethod = 4;
         // This value is larger than the count refused above, yet it passes because it marks an
         // unknown length and is not a number of lines.
         p.LineNum = 0xFFFFFFFF;
       },
       nullptr},
      {"eject direction 2 unsupported",
       {},
       kNoInquiry,
       [](SCANPARAMETER_UNION& p) { p.ExtParam0 = 2; },
       "FW not support this direction of paper eject"},
      {"eject direction 2", {}, Byte(92, 0x04), [](SCANPARAMETER_UNION& p) { p.ExtParam0 = 2; }, nullptr},
      {"low three bits 0", {}, kNoInquiry, [](SCANPARAMETER_UNION& p) { p.ExtParam0 = 0xFFFFFFF8; }, nullptr},
      {"colour filter 3", {}, kNoInquiry, [](SCANPARAMETER_UNION& p) { p.ColorFilter = 3; }, nullptr},
      {"colour filter 4",
       {},
       kNoInquiry,
       [](SCANPARAMETER_UNION& p) { p.ColorFilter = 4; },
       "Not support color filter"},
  };
  ScopedDriverLog log(1);
  // The item is shared by all rows, while the builder, model and parameter are made anew in each
  // pass so that no row inherits another's settings.
  auto item = std::make_unique<CScannerManagerScannerItem>();
  for (const Row& row : rows) {
    JobInquiryBuilder inquiry = Able();
    row.inquiry(inquiry);
    JobTestModel model(row.features, inquiry);
    // The model lasts for one pass only, so the item must be pointed at the new one before the
    // check runs.
    item->pScanner = &model;
    SCANPARAMETER_UNION p = JobScanParameter();
    row.change(p);
    model.SetAPScanParameter(&p);
    // Cleared just before the check, so that the count below covers this row's messages alone.
    log.Clear();
    EXPECT_EQ(row.refusal ? 0 : 1, CheckScanParameter(item.get())) << row.name;
    // Exactly one message is expected, so a check that went on to log the same refusal again would
    // fail. An accepted row must log no refusal of any kind.
    if (row.refusal)
      EXPECT_EQ(1, log.Count(std::string("Check Scan Parameter error = ") + row.refusal))
          << row.name << log.Text();
    else
      EXPECT_FALSE(log.Has("Check Scan Parameter error")) << row.name << log.Text();
    // The check must leave the stored parameter as it was, whether it accepts or refuses. The
    // comparison covers every byte of the union, not just the fields the row changed.
    SCANPARAMETER_UNION after;
    model.GetAPScanParameter(&after);
    EXPECT_EQ(0, memcmp(&p, &after, sizeof p)) << row.name;
  }
}

}  // namespace
