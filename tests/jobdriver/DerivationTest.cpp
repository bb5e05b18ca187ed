// The derived scan parameter: the base rules (test model of chosen features) and the models' form
// (CDarul's resolutions, CBulus at the host's), each row a model, a host parameter and the fields
// that differ from the derivation of the default parameter.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <tuple>

#include "DriverLog.h"
#include "JobSimScanner.h"
#include "jobdriver/CBulus.h"
#include "jobdriver/CDarul.h"

namespace {

// Holds the result of one derivation, read from a scanner or expected by a row. The initial values
// are what the default host parameter derives to on a featureless base model, which the row
// "defaults pass" checks. Changing one of them changes the expectation of the rows that don't set
// that field.
struct Derived {
  uint32_t mode = 2, bits = 8, xres = 300, yres = 300, pixels = 2550, lineNum = 3300, length = 3300;
  uint32_t derivedLines = 3300, extra = 0, cutLeft = 0, cutRight = 0, scale = 0;
  uint32_t compression = 0, background = 0, method = 1, left = 0, top = 0;

  // Both the comparison and its result rest on this list, so a new field must be added here as
  // well. A field left out would differ without failing a test.
  auto Tie() const {
    return std::tie(mode, bits, xres, yres, pixels, lineNum, length, derivedLines, extra, cutLeft, cutRight,
                    scale, compression, background, method, left, top);
  }
  bool operator==(const Derived& o) const { return Tie() == o.Tie(); }
};

// gtest finds this operator through the type's namespace and uses it to print both sides of a
// failed EXPECT_EQ. std::hex stays in force on the stream, hence the std::dec after the mode and
// the compression.
std::ostream& operator<<(std::ostream& os, const Derived& d) {
  return os << "mode 0x" << std::hex << d.mode << std::dec << " bits " << d.bits << " res " << d.xres << "x"
            << d.yres << " pixels " << d.pixels << " LineNum " << d.lineNum << " Length " << d.length
            << " lines " << d.derivedLines << " extra " << d.extra << " cut " << d.cutLeft << "/"
            << d.cutRight << " scale " << d.scale << " compression 0x" << std::hex << d.compression
            << std::dec << " bg " << d.background << " method " << d.method << " left " << d.left << " top "
            << d.top;
}

// Gathers the result from two places: the parameter meant for the device, and the scanner's own
// members for the line count, extra lines, cuts and scaling. LineNum and dwDerivedLines are kept
// apart because they can differ, as the 0xFFFF row shows.
Derived DerivedOf(const CScanner& m) {
  const SCANPARAMETER_UNION& n = m.NewScanParameter;
  Derived d;
  d.mode = n.ScanMode;
  d.bits = n.BitsPerPixel;
  d.xres = n.XRes;
  d.yres = n.YRes;
  d.pixels = n.PixelNum;
  d.lineNum = n.LineNum;
  d.length = n.Length;
  d.derivedLines = m.dwDerivedLines;
  d.extra = m.dwExtraLines;
  d.cutLeft = m.dwCutLeft;
  d.cutRight = m.dwCutRight;
  d.scale = m.blScaleNeeded;
  d.compression = n.Compression;
  d.background = n.byBackgroundLines;
  d.method = n.ScanMethod;
  d.left = n.Left;
  d.top = n.Top;
  return d;
}

using ModelMaker = std::function<std::unique_ptr<CScanner>()>;
using Change = std::function<void(SCANPARAMETER_UNION&)>;
using Expect = std::function<void(Derived&)>;

// The base rules on a test model with these features and INQUIRY reply.
ModelMaker Base(std::vector<Device_Features> features, JobInquiryBuilder inquiry = JobInquiryBuilder()) {
  // The captures are copies because the maker runs later, in Derive, when the arguments given to
  // Base are gone.
  return [=] { return std::unique_ptr<CScanner>(new JobTestModel(features, inquiry)); };
}
// Builds a real model class with a chosen feature list instead of the test model, so that the
// models' own form of the rules runs.
template <typename Model>
ModelMaker ModelWith(std::vector<Device_Features> features, JobInquiryBuilder inquiry = JobInquiryBuilder()) {
  return [=] {
    // The captured list is const inside the lambda, so the closing 0 goes on a copy. The
    // constructor gets a bare pointer without a count and needs that end mark.
    std::vector<Device_Features> list = features;
    list.push_back(0);
    std::unique_ptr<CScanner> m(new Model(list.data()));
    // EXPECT rather than ASSERT, since an ASSERT can't be used in a function that returns a value.
    // A refused reply is reported and the row still runs.
    EXPECT_TRUE(m->SetInquiryData(inquiry.data()));
    return m;
  };
}

// One table line. The model is kept as a maker, so a row gets a fresh scanner with no state from
// the row before.
struct Row {
  const char* name;
  ModelMaker model;
  Change change;
  Expect expect;
  // Stands last so that rows can leave it out. The rows that test whether colour turns into YCC
  // end with 0, because quality mode 1 prevents that change.
  uint8_t quality = 1;
};

// The host's parameter and the quality mode must both be set before InitializeNewScanParameter,
// which derives from them. The result is read out while the scanner still exists.
Derived Derive(const Row& row) {
  std::unique_ptr<CScanner> m = row.model();
  SCANPARAMETER_UNION p = JobScanParameter();
  row.change(p);
  m->SetAPScanParameter(&p);
  m->SetQualityMode(row.quality != 0);
  m->InitializeNewScanParameter();
  return DerivedOf(*m);
}

void Check(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // Starts again from the defaults for each row, so the expect function names only the
    // differences. A mismatch doesn't stop the loop, and the row's name tells which one failed.
    Derived want;
    row.expect(want);
    EXPECT_EQ(want, Derive(row)) << row.name;
  }
}

// Lineart at 50 dpi over a letter width.
void Lineart50(SCANPARAMETER_UNION& p) {
  p.ScanMode = 0;
  p.BitsPerPixel = 1;
  p.XRes = p.YRes = 50;
  // 8.5 by 11 inches at 50 dpi: 425 pixels and 550 lines. Length keeps its default, so these rows
  // expect it unchanged.
  p.PixelNum = 425;
  p.LineNum = 550;
}

// Pixel boundaries of 8 (16 for gray), line boundaries of 1.
JobInquiryBuilder Boundaries() { return JobInquiryBuilder().pixelBoundaries({8, 16, 8, 8, 8, 8}); }
// The same with 8 lines for gray 8.
JobInquiryBuilder LineBoundary8() { return Boundaries().lineBoundaries({1, 8, 1, 1, 1, 1, 1, 1}); }

TEST(JobDerivation, BaseRules) {
  Check({
      {"defaults pass", Base({}), [](SCANPARAMETER_UNION&) {}, [](Derived&) {}},
      {"lineart at 50 dpi: gray 8 at 75 dpi, scaled; q 637 gives p 640", Base({}, Boundaries()), Lineart50,
       [](Derived& d) {
         // 425 * 75 / 50 is 637.5, cut to 637 and then raised to 640, the next multiple of gray's
         // 16. The lines become 550 * 75 / 50 = 825. Mode and bits aren't set here because the
         // defaults already are gray 8.
         d.xres = d.yres = 75;
         d.pixels = 640;
         d.lineNum = d.derivedLines = 825;
         d.scale = 1;
       }},
      {"a pixel boundary of 0 counts as 1", Base({}), Lineart50,
       [](Derived& d) {
         d.xres = d.yres = 75;
         d.pixels = 637;
         d.lineNum = d.derivedLines = 825;
         d.scale = 1;
       }},
      {"halftone with feature 30, p equal: no cut", Base({30}, Boundaries()),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 1;
         p.BitsPerPixel = 1;
         p.Width = p.PixelNum = 2552;
       },
       [](Derived& d) { d.pixels = 2552; }},
      {"halftone with feature 30, p grows: right cut", Base({30}, Boundaries()),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 1;
         p.BitsPerPixel = 1;
       },
       [](Derived& d) {
         // 2550 goes up to 319 * 8 = 2552, and the 2 surplus pixels are cut on the right. Gray's
         // boundary of 16 would have given 2560, so the boundary of 8 applies although the scan
         // becomes gray.
         d.pixels = 2552;
         d.cutRight = 2;
       }},
      {"halftone with feature 30, p smaller: scaled", Base({30}, Boundaries()),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 1;
         p.BitsPerPixel = 1;
         p.PixelNum = 2560;
       },
       [](Derived& d) {
         // The host's 2560 is itself a multiple of 8, yet the result is 2552, so the derived width
         // doesn't follow PixelNum. Being narrower than the host's, it can't be cut to size and is
         // scaled.
         d.pixels = 2552;
         d.scale = 1;
       }},
      {"halftone without feature 30 stays", Base({}, Boundaries()),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 1;
         p.BitsPerPixel = 1;
       },
       [](Derived& d) {
         // Left as halftone, the width isn't rounded either: 2550 stays although it is no multiple
         // of 8.
         d.mode = 1;
         d.bits = 1;
       }},
      {"mode 5 with feature 38", Base({38}, Boundaries()),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 5;
         p.BitsPerPixel = 1;
       },
       [](Derived& d) {
         d.pixels = 2552;
         d.cutRight = 2;
       }},
      {"lineart with feature 43", Base({43}, Boundaries()),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 0;
         p.BitsPerPixel = 1;
       },
       [](Derived& d) {
         d.pixels = 2552;
         d.cutRight = 2;
       }},
      {"1001 lines to a boundary of 8", Base({}, LineBoundary8()),
       [](SCANPARAMETER_UNION& p) { p.LineNum = 1001; },
       [](Derived& d) {
         // 1001 rounds up to 126 * 8 = 1008, and the 7 lines added are recorded as extra.
         d.lineNum = d.derivedLines = 1008;
         d.extra = 7;
       }},
      {"YCC 4:2:0 at a boundary of 1: even", Base({5}),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 4;
         p.BitsPerPixel = 24;
         p.LineNum = 1001;
       },
       [](Derived& d) {
         // The base form keeps mode 4 and shows YCC by 12 bits and the compression value. 4:2:0
         // shares chroma between two lines, so 1001 must become even even though the line boundary
         // is 1.
         d.mode = 4;
         d.bits = 12;
         d.compression = 0x0102;
         d.lineNum = d.derivedLines = 1002;
         d.extra = 1;
       },
       0},
      {"YCC 4:2:0 by the resolution's feature", Base({3}),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 4;
         p.BitsPerPixel = 24;
       },
       [](Derived& d) {
         d.mode = 4;
         d.bits = 12;
         d.compression = 0x0102;
       },
       0},
      {"another resolution's feature: no YCC", Base({2}),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 4;
         p.BitsPerPixel = 24;
       },
       [](Derived& d) {
         // Features 2 and 3 differ only in the resolution they stand for. At 300 dpi feature 3
         // allows YCC and feature 2 doesn't, so colour stays at 24 bits.
         d.mode = 4;
         d.bits = 24;
       },
       0},
      {"quality mode 1 never YCC", Base({5}),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 4;
         p.BitsPerPixel = 24;
       },
       [](Derived& d) {
         d.mode = 4;
         d.bits = 24;
       }},
      {"mode 6 without a feature: colour 24", Base({}),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 6;
         p.BitsPerPixel = 12;
       },
       [](Derived& d) {
         d.mode = 4;
         d.bits = 24;
       }},
      {"mode 6 allowed stays, odd background lines grow", Base({5}),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 6;
         p.BitsPerPixel = 24;
         p.byBackgroundLines = 3;
       },
       [](Derived& d) {
         // Quality mode is 1 here, yet mode 6 stays: it holds back the change from colour to YCC,
         // not a YCC mode the host asks for.
         d.mode = 6;
         d.bits = 24;
         d.background = 4;
       }},
      {"LineNum and Length 0xFFFF stay", Base({}, LineBoundary8()),
       [](SCANPARAMETER_UNION& p) { p.LineNum = p.Length = 0xFFFF; },
       [](Derived& d) {
         // 65535 rounds up to 65536 in the scanner's own count, with 1 extra line, while the field
         // sent to the device keeps 0xFFFF.
         d.lineNum = d.length = 0xFFFF;
         d.derivedLines = 0x10000;
         d.extra = 1;
       }},
      {"unknown length stays unknown", Base({}, LineBoundary8()),
       [](SCANPARAMETER_UNION& p) {
         Lineart50(p);
         p.LineNum = 0xFFFFFFFF;
       },
       [](Derived& d) {
         d.xres = d.yres = 75;
         d.pixels = 640;
         // 0xFFFFFFFF marks an unknown length, so it is neither scaled by 75 / 50 nor rounded to a
         // boundary. The width is still converted.
         d.lineNum = d.derivedLines = 0xFFFFFFFF;
         d.scale = 1;
       }},
      {"background lines 0 with feature 8: 1", Base({8}), [](SCANPARAMETER_UNION&) {},
       [](Derived& d) { d.background = 1; }},
      {"background lines 0 with feature 8 and YCC compression: 2", Base({8}),
       [](SCANPARAMETER_UNION& p) { p.Compression = 0x0102; },
       [](Derived& d) {
         // The compression asked for by the host is enough to make the count even, although the
         // mode is still gray.
         d.background = 2;
         d.compression = 0x0102;
       }},
      {"background lines above 100", Base({8}), [](SCANPARAMETER_UNION& p) { p.byBackgroundLines = 150; },
       [](Derived& d) { d.background = 100; }},
      {"background lines of the flatbed stay", Base({8}), [](SCANPARAMETER_UNION& p) { p.ScanMethod = 0; },
       [](Derived& d) { d.method = 0; }},
      {"rear only as duplex", Base({14}), [](SCANPARAMETER_UNION& p) { p.ScanMethod = 5; },
       [](Derived& d) { d.method = 4; }},
      {"edge margin of feature 32", Base({32}, Boundaries()), [](SCANPARAMETER_UNION& p) { p.Left = 100; },
       [](Derived& d) {
         // 16 pixels are added on both sides: the width grows by 32, the left edge moves from 100
         // to 84, and both margins are cut again later.
         d.cutLeft = d.cutRight = 16;
         d.pixels = 2550 + 32;
         d.left = 84;
       }},
      {"edge margin at the left edge", Base({32}, Boundaries()), [](SCANPARAMETER_UNION& p) { p.Left = 10; },
       [](Derived& d) {
         // 10 - 16 would fall below zero, so Left stops at 0, while the cuts and the width stay as
         // with a full margin.
         d.cutLeft = d.cutRight = 16;
         d.pixels = 2550 + 32;
       }},
      {"no edge margin at 250 dpi", Base({32}, Boundaries()),
       [](SCANPARAMETER_UNION& p) { p.XRes = p.YRes = 250; }, [](Derived& d) { d.xres = d.yres = 250; }},
  });
}

TEST(JobDerivation, Models) {
  const auto gray = [](uint16_t dpi) {
    return [dpi](SCANPARAMETER_UNION& p) {
      p.XRes = p.YRes = dpi;
      // Multiplied before dividing, since dpi / 300 in integers would be 0 for 250 dpi. 2550 * 250
      // / 300 gives 2125.
      p.PixelNum = 2550 * dpi / 300;
      p.LineNum = 3300 * dpi / 300;
    };
  };
  // Expected result when the model picks another resolution: lines follow the new dpi, for example
  // 3300 * 200 / 300 = 2200, and the image is scaled back. Length stays at its default because
  // gray leaves it alone.
  const auto at = [](uint16_t dpi, uint32_t pixels) {
    return [dpi, pixels](Derived& d) {
      d.xres = d.yres = dpi;
      d.pixels = pixels;
      d.lineNum = d.derivedLines = 3300 * dpi / 300;
      d.scale = 1;
      d.background = 1;
    };
  };
  Check({
      {"CDarul: 250 dpi at 300", [] { return std::unique_ptr<CScanner>(CDarul::Create()); }, gray(250),
       at(300, 2550)},
      {"CDarul: 100 dpi at 200", [] { return std::unique_ptr<CScanner>(CDarul::Create()); }, gray(100),
       at(200, 1700)},
      {"CDarul: 1200 dpi at 600", [] { return std::unique_ptr<CScanner>(CDarul::Create()); }, gray(1200),
       at(600, 5100)},
      {"CDarul: 300 dpi stays", [] { return std::unique_ptr<CScanner>(CDarul::Create()); }, gray(300),
       [](Derived& d) { d.background = 1; }},
      {"CBulus keeps 50 dpi", [] { return std::unique_ptr<CScanner>(CBulus::Create()); }, gray(50),
       [](Derived& d) {
         // The base rules would raise 50 dpi to 75 and scale. This model scans at the host's
         // resolution, so scale stays 0.
         d.xres = d.yres = 50;
         d.pixels = 425;
         d.lineNum = d.derivedLines = d.length = 550;
         d.length = 3300;
         d.background = 1;
       }},
      {"CDarul with YCC allowed, quality 0", ModelWith<CDarul>({5}),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 4;
         p.BitsPerPixel = 24;
       },
       [](Derived& d) {
         // The models show YCC in the mode itself and leave the compression at 0, unlike the base
         // form, which keeps mode 4 and sets 0x0102.
         d.mode = 0x2000004;
         d.bits = 12;
       },
       0},
      {"YCC formats make an odd line count even", ModelWith<CBulus>({5, 8}),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 4;
         p.BitsPerPixel = 24;
         p.LineNum = 1001;
         p.byBackgroundLines = 3;
       },
       [](Derived& d) {
         d.mode = 0x2000004;
         d.bits = 12;
         d.lineNum = d.derivedLines = 1002;
         d.extra = 1;
         d.background = 4;
       },
       0},
      {"background lines of a YCC format: 2", ModelWith<CBulus>({8}),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 0x1000004;
         p.ScanMethod = 0;
       },
       [](Derived& d) {
         d.mode = 0x1000004;
         // The flatbed doesn't prevent the 2 lines here, whereas the base rules leave a flatbed
         // scan at 0.
         d.background = 2;
         d.method = 0;
       }},
      {"halftone of feature 30 rounds down: scaled", ModelWith<CBulus>({30}, Boundaries()),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 1;
         p.BitsPerPixel = 1;
       },
       [](Derived& d) {
         // The models round down, 2550 to 318 * 8 = 2544, where the base rules round up to 2552.
         // The result is narrower than the host's width, hence scaling and no cut.
         d.pixels = 2544;
         d.scale = 1;
       }},
      {"halftone of feature 30 rounds down above the host's: cut", ModelWith<CBulus>({30}, Boundaries()),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 1;
         p.BitsPerPixel = 1;
         p.PixelNum = 2540;
       },
       [](Derived& d) {
         // The same 2544 is now wider than the host's 2540, so the 4 surplus pixels are cut
         // instead.
         d.pixels = 2544;
         d.cutRight = 4;
       }},
      {"no edge margin in the models", ModelWith<CBulus>({32}, Boundaries()),
       [](SCANPARAMETER_UNION& p) { p.Left = 100; }, [](Derived& d) { d.left = 100; }},
      {"unknown length stays unknown", ModelWith<CBulus>({5}),
       [](SCANPARAMETER_UNION& p) {
         p.ScanMode = 4;
         p.BitsPerPixel = 24;
         p.LineNum = 0xFFFFFFFF;
       },
       [](Derived& d) {
         d.mode = 0x2000004;
         d.bits = 12;
         // YCC would make an odd count even, but the unknown mark is odd itself and must pass
         // untouched.
         d.lineNum = d.derivedLines = 0xFFFFFFFF;
       },
       0},
  });
}

// Features 11 and 20: the device's longest scan (INQUIRY bytes 27 to 29) from the top.
TEST(JobDerivation, SimulatedContinuousScan) {
  ScopedDriverLog log(1);
  for (Device_Features f : {11u, 20u}) {
    Row row{"continuous", ModelWith<CBulus>({f}, JobInquiryBuilder().be24(27, 4200)),
            [](SCANPARAMETER_UNION& p) {
              p.Top = 300;
              p.YRes = p.XRes = 200;
              p.PixelNum = 1700;
            },
            [](Derived& d) {
              d.xres = d.yres = 200;
              d.pixels = 1700;
              // The device's 4200 replaces the host's length. Length counts in 1/300 inch, so at
              // 200 dpi it makes 4200 * 200 / 300 = 2800 lines. Top is expected at its default 0
              // although the host sent 300.
              d.length = 4200;
              d.lineNum = d.derivedLines = 2800;
            }};
    // Emptied on each pass, so the message of feature 11 can't satisfy the check for feature 20.
    log.Clear();
    Check({row});
    EXPECT_TRUE(log.Has("Simulate continuous scan: reset length to 4200/2800Line")) << log.Text();
  }
}

}  // namespace
