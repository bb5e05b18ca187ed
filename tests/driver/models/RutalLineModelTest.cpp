// The Rutal line (CRutal, CRutalC2, Biros, CVimin), its colour-line members (CDemilH, CRalunG,
// CRosar, CVusinU) and CRutalC2L/CLosus: derivations with the duplex alignment, front and rear
// stage lists, and window bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CDemilH.h"
#include "CRalunG.h"
#include "CRutal.h"
#include "CRutalC2L.h"
#include "CVimin.h"
#include "CVusinU.h"
#include "ModelCatalogue.h"
#include "ModelStageLists.h"

namespace {

using namespace model_stages;
using Lines = std::vector<std::string>;
using InquiryBytes = std::vector<std::pair<int, uint8_t>>;
using Cut = std::array<uint32_t, 3>;  // left, right (pixels), top (lines)

// Sets only the bytes a row lists, as pairs of offset and value; the others keep what
// InquiryBuilder gives them. {63, 5} puts 5 into byte 63.
InquiryBuilder Inquiry(const InquiryBytes& bytes) {
  InquiryBuilder inquiry;
  for (const auto& b : bytes) inquiry.byte(b.first, b.second);
  return inquiry;
}

// The NVM edge offsets, 1/600 inch.
struct Edges {
  // Signed words, so that -1 in a row stands for the stored word 0xFFFF. The differences are rear
  // minus front: sideRear -40 gives -40, and sideFront -40 gives +40.
  int16_t leadFront, sideFront, leadRear, sideRear;
};

NVMDATA Nvm(const Edges& e) {
  NVMDATA n;
  // Clears the whole structure first, so that the fields a row does not name are zero and not
  // stack contents.
  memset(&n, 0, sizeof n);
  n.LeadingEgdeADFFrontPage = e.leadFront;
  n.SideEdgeADFFrontPage = e.sideFront;
  n.LeadingEdgeADFRearPage = e.leadRear;
  n.SideEdgeADFRearPage = e.sideRear;
  return n;
}

// The cuts of one side, wherever the class keeps them.
Cut SideCut(CScanner* model, bool rear) {
  // Stays null for CRutalC2L and CLosus, which derive from neither class below. They have one set
  // of cuts for both sides, so rear makes no difference for them.
  const RutalState* line = nullptr;
  if (auto* rutal = dynamic_cast<CRutal*>(model)) line = &rutal->Line;
  // CVimin derives straight from CScanner and not from CRutal, so it needs a cast of its own. The
  // colour-line classes derive from CRutal and are found by the first cast.
  if (auto* vimin = dynamic_cast<CVimin*>(model)) line = &vimin->Line;
  if (line == nullptr) return {model->dwCutLeft, model->dwCutRight, model->dwCutTop};
  const uint32_t* cut = rear ? line->dwRearCut : line->dwFrontCut;
  return {cut[0], cut[1], cut[2]};
}

// Joins the two halves of the 32-bit length. The high word is widened before the shift, so that
// 0xFFFF in both halves gives the 0xFFFFFFFF of an unlimited job without a signed overflow.
uint32_t DerivedLength(const CScanner& m) {
  return static_cast<uint32_t>(m.NewScanParameter.HiWordLength) << 16 | m.NewScanParameter.Length;
}

// One job and what must come of it: first the class, its settings and the host request, then the
// derived values. Rows are filled by position, so the field order here is the column order of the
// tables.
struct Row {
  const char* name;
  const char* className;
  uint8_t quality;
  InquiryBytes inquiry;
  Edges edges;
  ScanParameterBuilder host;
  // derived
  uint16_t xRes, yRes;
  uint8_t mode, bits;
  // Pixels count at the scan resolution, while width and length are in 1/300 inch: 5144 pixels at
  // 600 dpi go with a width of 2572.
  uint16_t pixels, width;
  // Lines include addedLines. In the CRutal and colour rows of limited length they are rounded up
  // to a multiple of 16: 3300 lines become 3312 with 12 added, 3455 become 3456 with 1 added.
  uint32_t lines, length, addedLines;
  uint8_t scaling, lineartAsGrey;
  // Rear minus front leading edge, corrected for the filter in the colour line.
  int32_t leadingDifference;
  Cut front, rear;
  Stages frontList, rearList;
  Lines log;
};

// Runs one job on a new object and returns it, so that ExpectRow can read its members. Quality
// mode and NVM data are set first, because the derivation inside SetAndLog depends on them.
std::unique_ptr<CScanner> Run(const Row& row, Lines* log) {
  ModelFactory create = FindModelFactory(row.className);
  EXPECT_NE(nullptr, create);
  std::unique_ptr<CScanner> model(create());
  model->SetQualityMode(row.quality != 0);
  NVMDATA nvm = Nvm(row.edges);
  model->SetNvmData(&nvm);
  *log = SetAndLog(model.get(), row.host, Inquiry(row.inquiry));
  return model;
}

// Checks one row in three layers: the derived parameter, the cuts and stage lists of both sides,
// and the log. The trace names class and row, which is needed because several rows share a name.
void ExpectRow(const Row& row) {
  SCOPED_TRACE(std::string(row.className) + ": " + row.name);
  Lines log;
  std::unique_ptr<CScanner> model = Run(row, &log);
  const tagScanParameter& d = model->NewScanParameter;
  // The unary plus promotes narrow integers to int. Without it gtest would print the uint8_t
  // fields as characters in a failure message.
  EXPECT_EQ(+row.xRes, +d.XRes);
  EXPECT_EQ(+row.yRes, +d.YRes);
  EXPECT_EQ(+row.mode, +d.ScanMode);
  EXPECT_EQ(+row.bits, +d.BitPerPixel);
  EXPECT_EQ(+row.pixels, +d.PixelNum);
  EXPECT_EQ(+row.width, +d.Width);
  EXPECT_EQ(row.lines, DerivedLines(*model));
  EXPECT_EQ(row.length, DerivedLength(*model));
  EXPECT_EQ(row.addedLines, model->dwAddedLines);
  EXPECT_EQ(row.scaling, model->blScaling);
  EXPECT_EQ(row.lineartAsGrey, model->blLineartAsGray);
  EXPECT_EQ(row.leadingDifference, model->iLeadingEdgeDifference);
  EXPECT_EQ(row.front, SideCut(model.get(), false));
  EXPECT_EQ(row.rear, SideCut(model.get(), true));
  EXPECT_EQ(row.frontList, List(*model, 0));
  EXPECT_EQ(row.rearList, List(*model, 1));
  EXPECT_EQ(row.log, log);
  // Puts the row's inquiry bytes in place once more for the engine check, which runs after the job
  // itself is over.
  ScopedInquiry inquiry(Inquiry(row.inquiry));
  EXPECT_EQ(0, ExpectEngineAcceptsLists(*model));
}

const char* const kBgOne = "Reset Background Line to 1";
// The grey stage that closes the colour scans of the 600 dpi duplex rows. Its 5104 pixels are the
// 5112 scanned less the 8 cut on the right.
const std::string kGreyC24ToG8 = "C24ToG8 px=5104 w=0.212671/0.715160/0.072169 filter=0";

// Builds the stage text for jobs of known length, from source size to target size. Unlimited jobs
// have length 0 and scale by a rate, so their rows spell the text out.
std::string Scale(const char* kind, uint32_t sw, uint32_t sl, uint32_t dw, uint32_t dl, uint8_t colour = 0) {
  return Format("%s %ux%u->%ux%u rate=0/0 lineart=0 color=%u byRate=0", kind, sw, sl, dw, dl, colour);
}
// The px value is the line width before the cut. In duplex rows the front side has delay 1 and the
// rear side 0; rows without duplex have 0 on both.
std::string CutText(uint8_t colour, uint8_t delay, uint32_t px, Cut c) {
  return Format("Cut color=%u delay=%u px=%u left=%u right=%u top=%u", colour, delay, px, c[0], c[1], c[2]);
}

// clang-format off
std::vector<Row> RutalRows() {
  const Cut none{0, 0, 0};
  // The right cut is the surplus of the scan over the request: 2552 scanned pixels less the 2544
  // wanted leave 8.
  const Cut right8{0, 8, 0};
  // With equal leading edges the top cut is 300 / 2 = 150 lines at 300 dpi. At 600 dpi the same
  // strip is 300 lines, as in the rows with side-edge differences.
  const Cut top150{0, 0, 150};
  // The area is in 1/300 inch and the pixels are at 250 dpi: 3300 * 250 / 300 = 2750 lines, and
  // 2552 * 250 / 300 is cut down to 2126 pixels.
  const ScanParameterBuilder grey250 =
      ScanParameterBuilder().resolution(250, 250).area(0, 0, 2552, 3300).pixels(2126).lines(2750).mode(2, 8);
  const ScanParameterBuilder duplex300 =
      ScanParameterBuilder().area(0, 0, 2552, 3300).pixels(2552).lines(3300).mode(2, 8).method(4);
  // The same page as duplex300 at twice the resolution, so pixels and lines double while the area
  // stays.
  const ScanParameterBuilder duplex600 = ScanParameterBuilder().resolution(600, 600).area(0, 0, 2552, 3300)
                                             .pixels(5104).lines(6600).mode(2, 8).method(4);
  const ScanParameterBuilder lineart300 = ScanParameterBuilder().pixels(2544).mode(0, 1);
  const ScanParameterBuilder grey300 = ScanParameterBuilder().pixels(2550).mode(2, 8);
  // The order counts: the cut brings the line from 2552 to 2544 pixels, and the next stage is set
  // up for 2544.
  const Stages lineartCut = {CutText(0, 0, 2552, right8), "Lineart px=2544 threshold=128"};
  const Stages diffusion = {CutText(0, 0, 2552, right8), "Gray 8 to Error Diffusion px=2544"};
  const Stages duplexFront = {CutText(0, 1, 2552, top150)};
  const Stages duplexRear = {CutText(0, 0, 2552, top150)};
  // Biros and CVimin scan a 300 dpi request at 200 dpi and enlarge it, where CRutal keeps 300 and
  // only cuts 2 pixels.
  const Stages toBiros200 = {Scale("Bilinear", 1704, 2200, 2550, 3300)};
  // Worked cases: a leading-edge difference of 10 gives a top cut of (10 + 300) / 2 = 155 lines
  // and 3300 + 155 = 3455, padded to 3456. A side-edge difference of -40 widens the 600 dpi scan
  // from 5104 to 5144 pixels, and the front drops 40 on the left, the rear 40 on the right.
  // Halftone patterns count from 1 to the value of byte 63; 0 and 6 fall back to error diffusion
  // when that byte is 5.
  return {
    {"grey 250 dpi", "CRutal", 1, {}, {}, grey250,
     300, 300, 2, 8, 2560, 2552, 3312, 3300, 12, 1, 0, 0, none, none,
     {Scale("Bilinear", 2560, 3300, 2126, 2750)}, {Scale("Bilinear", 2560, 3300, 2126, 2750)}, {kBgOne}},
    {"grey 250 dpi at speed", "CRutalC2", 0, {}, {}, grey250,
     300, 300, 2, 8, 2560, 2552, 3312, 3300, 12, 1, 0, 0, none, none,
     {Scale("Nearest", 2560, 3300, 2126, 2750)}, {Scale("Nearest", 2560, 3300, 2126, 2750)}, {kBgOne}},
    {"lineart 300 dpi", "CRutal", 1, {}, {}, lineart300,
     300, 300, 2, 8, 2552, 2550, 3312, 3300, 12, 0, 1, 0, right8, right8, lineartCut, lineartCut, {kBgOne}},
    {"lineart wider than the scan", "CRutal", 1, {}, {}, ScanParameterBuilder().pixels(2600).mode(0, 1),
     300, 300, 2, 8, 2552, 2550, 3312, 3300, 12, 1, 1, 0, none, none,
     {Scale("Bilinear", 2552, 3300, 2600, 3300), "Lineart px=2600 threshold=128"},
     {Scale("Bilinear", 2552, 3300, 2600, 3300), "Lineart px=2600 threshold=128"}, {kBgOne}},
    {"halftone pattern 0", "CRutal", 1, {{63, 5}}, {}, ScanParameterBuilder(lineart300).mode(1, 1).pattern(0),
     300, 300, 2, 8, 2552, 2550, 3312, 3300, 12, 0, 1, 0, right8, right8, diffusion, diffusion, {kBgOne}},
    {"halftone pattern above byte 63", "CRutal", 1, {{63, 5}}, {}, ScanParameterBuilder(lineart300).mode(1, 1).pattern(6),
     300, 300, 2, 8, 2552, 2550, 3312, 3300, 12, 0, 1, 0, right8, right8, diffusion, diffusion, {kBgOne}},
    {"halftone pattern 5 of 5", "CRutal", 1, {{63, 5}}, {}, ScanParameterBuilder(lineart300).mode(1, 1).pattern(5),
     300, 300, 2, 8, 2552, 2550, 3312, 3300, 12, 0, 1, 0, right8, right8,
     {CutText(0, 0, 2552, right8), "Halftone px=2544 custom=0 index=5"},
     {CutText(0, 0, 2552, right8), "Halftone px=2544 custom=0 index=5"}, {kBgOne}},
    {"halftone pattern 1", "CRutalC2", 1, {{63, 5}}, {}, ScanParameterBuilder(lineart300).mode(1, 1).pattern(1),
     300, 300, 2, 8, 2552, 2550, 3312, 3300, 12, 0, 1, 0, right8, right8,
     {CutText(0, 0, 2552, right8), "Halftone px=2544 custom=0 index=1"},
     {CutText(0, 0, 2552, right8), "Halftone px=2544 custom=0 index=1"}, {kBgOne}},
    {"duplex 300 dpi, offsets 0", "CRutal", 1, {}, {}, duplex300,
     300, 300, 2, 8, 2552, 2552, 3456, 3450, 6, 0, 0, 0, top150, top150, duplexFront, duplexRear, {kBgOne}},
    {"rear page by duplex", "CRutal", 1, {}, {}, ScanParameterBuilder(duplex300).method(5),
     300, 300, 2, 8, 2552, 2552, 3456, 3450, 6, 0, 0, 0, top150, top150, duplexFront, duplexRear,
     {kBgOne, "Device does not support rear page reset to duplex to simulate"}},
    {"side-edge difference -40 at 600 dpi", "CRutal", 1, {}, {0, 0, 0, -40}, duplex600,
     600, 600, 2, 8, 5144, 2572, 6912, 3450, 12, 0, 0, 0, Cut{40, 0, 300}, Cut{0, 40, 300},
     {CutText(0, 1, 5144, Cut{40, 0, 300})}, {CutText(0, 0, 5144, Cut{0, 40, 300})}, {kBgOne}},
    {"side-edge difference +40 at 600 dpi", "CRutal", 1, {}, {0, -40, 0, 0}, duplex600,
     600, 600, 2, 8, 5144, 2572, 6912, 3450, 12, 0, 0, 0, Cut{0, 40, 300}, Cut{40, 0, 300},
     {CutText(0, 1, 5144, Cut{0, 40, 300})}, {CutText(0, 0, 5144, Cut{40, 0, 300})}, {kBgOne}},
    {"leading edge 2000 drops the NVM copy", "CRutal", 1, {}, {0, 0, 2000, -40}, duplex300,
     300, 300, 2, 8, 2552, 2552, 3456, 3450, 6, 0, 0, 0, top150, top150, duplexFront, duplexRear, {kBgOne}},
    {"side edge 601 drops the NVM copy", "CRutal", 1, {}, {100, 601, 0, 0}, duplex300,
     300, 300, 2, 8, 2552, 2552, 3456, 3450, 6, 0, 0, 0, top150, top150, duplexFront, duplexRear, {kBgOne}},
    {"four words 0xFFFF kept", "CRutal", 1, {}, {-1, -1, -1, -1}, duplex300,
     300, 300, 2, 8, 2552, 2552, 3456, 3450, 6, 0, 0, 0, top150, top150, duplexFront, duplexRear, {kBgOne}},
    {"leading-edge difference 10", "CRutal", 1, {}, {0, 0, 10, 0}, duplex300,
     300, 300, 2, 8, 2552, 2552, 3456, 3455, 1, 0, 0, 10, Cut{0, 0, 155}, Cut{0, 0, 155},
     {CutText(0, 1, 2552, Cut{0, 0, 155})}, {CutText(0, 0, 2552, Cut{0, 0, 155})}, {kBgOne}},
    {"leading-edge difference -300: no top cut", "CRutal", 1, {}, {300, 0, 0, 0}, duplex300,
     300, 300, 2, 8, 2552, 2552, 3312, 3300, 12, 0, 0, -300, none, none, {}, {}, {kBgOne}},
    {"Biros 300 dpi", "Biros", 1, {}, {}, grey300,
     200, 200, 2, 8, 1704, 2550, 2208, 3300, 8, 1, 0, 0, none, none, toBiros200, toBiros200, {kBgOne}},
    {"CVimin 300 dpi", "CVimin", 1, {}, {}, grey300,
     200, 200, 2, 8, 1704, 2550, 2208, 3300, 8, 1, 0, 0, none, none, toBiros200, toBiros200, {kBgOne}},
    {"CVimin 301 dpi", "CVimin", 1, {}, {}, ScanParameterBuilder(grey300).resolution(301, 301),
     600, 600, 2, 8, 5104, 2550, 6608, 3300, 8, 1, 0, 0, none, none,
     {Scale("Bilinear", 5104, 6600, 2550, 3300)}, {Scale("Bilinear", 5104, 6600, 2550, 3300)}, {kBgOne}},
    {"CRutal 300 dpi kept", "CRutal", 1, {}, {}, grey300,
     300, 300, 2, 8, 2552, 2550, 3312, 3300, 12, 0, 0, 0, Cut{0, 2, 0}, Cut{0, 2, 0},
     {CutText(0, 0, 2552, Cut{0, 2, 0})}, {CutText(0, 0, 2552, Cut{0, 2, 0})}, {kBgOne}},
    {"unlimited length", "CRutal", 1, {}, {}, ScanParameterBuilder(grey250).unlimited(),
     300, 300, 2, 8, 2560, 2552, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1, 0, 0, none, none,
     {"Bilinear 2560x0->2126x0 rate=250/300 lineart=0 color=0 byRate=1"},
     {"Bilinear 2560x0->2126x0 rate=250/300 lineart=0 color=0 byRate=1"}, {kBgOne}},
    {"YCC request scanned as colour 24", "CRutal", 1, {}, {}, ScanParameterBuilder().mode(6, 12),
     300, 300, 4, 24, 2480, 2550, 3312, 3300, 12, 0, 0, 0, none, none,
     {"C24ToR2YCC px=2480 w=0.299/0.587/0.114"}, {"C24ToR2YCC px=2480 w=0.299/0.587/0.114"},
     {"Reset Background Line to 2", "Reset Scan mode to RGB24"}},
  };
}

std::vector<Row> ColourRows() {
  const Cut none{0, 0, 0};
  const ScanParameterBuilder duplex600 = ScanParameterBuilder().resolution(600, 600).area(0, 0, 2552, 3300)
                                             .pixels(5104).lines(6600).mode(2, 8).method(4);
  const ScanParameterBuilder grey300 = ScanParameterBuilder().pixels(2550).mode(2, 8);
  const ScanParameterBuilder grey250 =
      ScanParameterBuilder().resolution(250, 250).area(0, 0, 2552, 3300).pixels(2126).lines(2750).mode(2, 8);
  // Only 100 pixels wide and without a length, so the scaling can be told by the rate 250/200
  // alone. That rate means enlarging although the line gets narrower.
  const ScanParameterBuilder unlimited250 =
      ScanParameterBuilder(grey250).pixels(100).unlimited();
  // Eight pixels are cut on the right, 5112 less 5104, and 300 lines at the top, which is 150
  // lines at 300 dpi.
  const Cut colourCut{0, 8, 300};
  // CDemilH and CRosar scan 300 dpi at 200 and enlarge, with Nearest even in quality mode. CRalunG
  // and CVusinU keep 300 dpi and only cut, as kept300 has it.
  const Stages up200 = {Scale("Nearest", 1704, 2200, 2550, 3300)};
  const Stages kept300 = {CutText(0, 0, 2552, Cut{0, 2, 0})};
  // A colour scan needs 24 lines more for the line differences: 6600 + 300 + 24 = 6924, padded to
  // 6928. The skips run in opposite order on the two sides, and CVusinU has them the other way
  // round. Filter 1 on CDemilH gives a difference of 24, so 324 lines are cut and 6600 + 324 + 24
  // = 6948 become 6960. On CVusinU filter 7 gives -24, a cut of 276 and 6900 lines, which become
  // 6912.
  return {
    {"grey 600 duplex, filter 0", "CDemilH", 1, {}, {}, duplex600,
     600, 600, 4, 24, 5112, 2552, 6928, 3462, 4, 0, 0, 0, colourCut, colourCut,
     {"LineDiff px=5112 skips=0/12/24", CutText(1, 1, 5112, colourCut), kGreyC24ToG8},
     {"LineDiff px=5112 skips=24/12/0", CutText(1, 0, 5112, colourCut), kGreyC24ToG8}, {kBgOne}},
    {"grey 600 duplex, filter 0", "CVusinU", 1, {}, {}, duplex600,
     600, 600, 4, 24, 5112, 2552, 6928, 3462, 4, 0, 0, 0, colourCut, colourCut,
     {"LineDiff px=5112 skips=24/12/0", CutText(1, 1, 5112, colourCut), kGreyC24ToG8},
     {"LineDiff px=5112 skips=0/12/24", CutText(1, 0, 5112, colourCut), kGreyC24ToG8}, {kBgOne}},
    {"grey 600 duplex, filter 1", "CDemilH", 1, {}, {}, ScanParameterBuilder(duplex600).filter(1),
     600, 600, 2, 8, 5104, 2552, 6960, 3474, 12, 0, 0, 24, Cut{0, 0, 324}, Cut{0, 0, 324},
     {CutText(0, 1, 5104, Cut{0, 0, 324})}, {CutText(0, 0, 5104, Cut{0, 0, 324})}, {kBgOne}},
    {"grey 600 duplex, filter 7", "CRosar", 1, {}, {}, ScanParameterBuilder(duplex600).filter(7),
     600, 600, 2, 8, 5104, 2552, 6960, 3474, 12, 0, 0, 24, Cut{0, 0, 324}, Cut{0, 0, 324},
     {CutText(0, 1, 5104, Cut{0, 0, 324})}, {CutText(0, 0, 5104, Cut{0, 0, 324})}, {kBgOne}},
    {"grey 600 duplex, filter 7", "CVusinU", 1, {}, {}, ScanParameterBuilder(duplex600).filter(7),
     600, 600, 2, 8, 5104, 2552, 6912, 3450, 12, 0, 0, -24, Cut{0, 0, 276}, Cut{0, 0, 276},
     {CutText(0, 1, 5104, Cut{0, 0, 276})}, {CutText(0, 0, 5104, Cut{0, 0, 276})}, {kBgOne}},
    {"grey 600 duplex, filter 3", "CRalunG", 1, {}, {}, ScanParameterBuilder(duplex600).filter(3),
     600, 600, 2, 8, 5104, 2552, 6912, 3450, 12, 0, 0, -24, Cut{0, 0, 276}, Cut{0, 0, 276},
     {CutText(0, 1, 5104, Cut{0, 0, 276})}, {CutText(0, 0, 5104, Cut{0, 0, 276})}, {kBgOne}},
    {"side offsets ignored, 700 kept", "CVusinU", 1, {}, {0, 700, 0, -40}, ScanParameterBuilder(duplex600).filter(2),
     600, 600, 2, 8, 5104, 2552, 6928, 3462, 4, 0, 0, 0, Cut{0, 0, 300}, Cut{0, 0, 300},
     {CutText(0, 1, 5104, Cut{0, 0, 300})}, {CutText(0, 0, 5104, Cut{0, 0, 300})}, {kBgOne}},
    {"side offset -40 aligned", "CRalunG", 1, {}, {0, 0, 0, -40}, ScanParameterBuilder(duplex600).filter(2),
     600, 600, 2, 8, 5144, 2572, 6928, 3462, 4, 0, 0, 0, Cut{40, 0, 300}, Cut{0, 40, 300},
     {CutText(0, 1, 5144, Cut{40, 0, 300})}, {CutText(0, 0, 5144, Cut{0, 40, 300})}, {kBgOne}},
    {"300 dpi kept", "CRalunG", 1, {}, {}, grey300,
     300, 300, 2, 8, 2552, 2550, 3312, 3300, 12, 0, 0, 0, Cut{0, 2, 0}, Cut{0, 2, 0}, kept300, kept300, {kBgOne}},
    {"300 dpi kept", "CVusinU", 1, {}, {}, grey300,
     300, 300, 2, 8, 2552, 2550, 3312, 3300, 12, 0, 0, 0, Cut{0, 2, 0}, Cut{0, 2, 0}, kept300, kept300, {kBgOne}},
    {"300 dpi scanned at 200", "CDemilH", 1, {}, {}, grey300,
     200, 200, 2, 8, 1704, 2550, 2208, 3300, 8, 1, 0, 0, none, none, up200, up200, {kBgOne}},
    {"300 dpi scanned at 200", "CRosar", 1, {}, {}, grey300,
     200, 200, 2, 8, 1704, 2550, 2208, 3300, 8, 1, 0, 0, none, none, up200, up200, {kBgOne}},
    {"250 dpi scaled down", "CRalunG", 1, {}, {}, grey250,
     300, 300, 2, 8, 2560, 2552, 3312, 3300, 12, 1, 0, 0, none, none,
     {Scale("Bilinear", 2560, 3300, 2126, 2750)}, {Scale("Bilinear", 2560, 3300, 2126, 2750)}, {kBgOne}},
    {"250 dpi scaled up", "CDemilH", 1, {}, {}, grey250,
     200, 200, 2, 8, 1704, 2552, 2208, 3300, 8, 1, 0, 0, none, none,
     {Scale("Nearest", 1704, 2200, 2126, 2750)}, {Scale("Nearest", 1704, 2200, 2126, 2750)}, {kBgOne}},
    {"rate above 1", "CRosar", 1, {}, {}, unlimited250,
     200, 200, 2, 8, 1704, 2552, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1, 0, 0, none, none,
     {"Nearest 1704x0->100x0 rate=250/200 lineart=0 color=0 byRate=1"},
     {"Nearest 1704x0->100x0 rate=250/200 lineart=0 color=0 byRate=1"}, {kBgOne}},
    {"rate above 1", "CDemilH", 1, {}, {}, unlimited250,
     200, 200, 2, 8, 1704, 2552, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1, 0, 0, none, none,
     {"Bilinear 1704x0->100x0 rate=250/200 lineart=0 color=0 byRate=1"},
     {"Bilinear 1704x0->100x0 rate=250/200 lineart=0 color=0 byRate=1"}, {kBgOne}},
  };
}

std::vector<Row> C2LRows() {
  const Cut none{0, 0, 0};
  const Stages grey150 = {Scale("Bilinear", 1704, 2200, 1275, 1650)};
  // The image is first reduced from 200 to 100 dpi in grey and turned into black and white last,
  // at the final width of 848 pixels.
  const Stages lineart100 = {Scale("Bilinear", 1704, 2200, 848, 1100), "Lineart px=848 threshold=128"};
  const Stages halftone = {CutText(0, 0, 2552, Cut{0, 8, 0}), "Halftone px=2544 custom=0 index=3"};
  // Asks for 12000 lines at 600 dpi, which is 6000 in 1/300 inch and more than the cap in the last
  // row allows.
  const ScanParameterBuilder kator = ScanParameterBuilder().resolution(600, 600).area(0, 0, 2550, 6000)
                                         .pixels(5100).lines(12000).mode(2, 8).method(1);
  // These two classes add no padding lines and log no background reset, so 2200 lines stay 2200.
  // In the last row bytes 87 and 88 hold 0x1388 = 5000, the cap in 1/300 inch; at 600 dpi that
  // makes 10000 lines in place of the 12000 requested. The device JPEG row keeps 250 dpi and has
  // no stages on either side.
  return {
    {"grey 150 dpi", "CRutalC2L", 1, {}, {}, ScanParameterBuilder().resolution(150, 150).pixels(1275).lines(1650).mode(2, 8),
     200, 200, 2, 8, 1704, 2550, 2200, 3300, 0, 1, 0, 0, none, none, grey150, grey150, {}},
    {"grey 150 dpi", "CLosus", 1, {}, {}, ScanParameterBuilder().resolution(150, 150).pixels(1275).lines(1650).mode(2, 8),
     200, 200, 2, 8, 1704, 2550, 2200, 3300, 0, 1, 0, 0, none, none, grey150, grey150, {}},
    {"lineart 100 dpi", "CRutalC2L", 1, {}, {}, ScanParameterBuilder().resolution(100, 100).pixels(848).lines(1100).mode(0, 1),
     200, 200, 2, 8, 1704, 2550, 2200, 3300, 0, 1, 1, 0, none, none, lineart100, lineart100, {}},
    {"halftone 300 dpi pattern 3", "CRutalC2L", 1, {{63, 5}}, {}, ScanParameterBuilder().pixels(2544).mode(1, 1).pattern(3),
     300, 300, 2, 8, 2552, 2550, 3300, 3300, 0, 0, 1, 0, Cut{0, 8, 0}, Cut{0, 8, 0}, halftone, halftone, {}},
    {"device JPEG duplex 250 dpi", "CRutalC2L", 1, {}, {}, ScanParameterBuilder().resolution(250, 250).mode(7, 24).method(4),
     250, 250, 7, 24, 2480, 2550, 3300, 3300, 0, 0, 0, 0, none, none, {}, {}, {}},
    {"Kator cap", "CLosus", 1, {{91, 0x80}, {87, 0x13}, {88, 0x88}}, {}, kator,
     600, 600, 2, 8, 5100, 2550, 10000, 5000, 0, 0, 0, 0, none, none, {}, {},
     {"Kator 600 DPI ADF Mode adjust scan length to 5000/10000Line"}},
  };
}
// clang-format on

TEST(RutalLineModelTest, RutalDerivationsAndLists) {
  // Each row gets a new model from Run, so no row depends on the one before. Reuse of a model is
  // tested separately below.
  for (const Row& row : RutalRows()) ExpectRow(row);
}

TEST(RutalLineModelTest, ColourLineDerivationsAndLists) {
  for (const Row& row : ColourRows()) ExpectRow(row);
}

TEST(RutalLineModelTest, C2LDerivationsAndLists) {
  for (const Row& row : C2LRows()) ExpectRow(row);
}

// |d + 300| / 2 in integers: the same lines in both builds, where the floating form of the
// default cut can lose one in extended precision.
TEST(RutalLineModelTest, TopCutFromTheLeadingEdgeDifference) {
  // Each pair is difference and expected lines. Odd sums round down: 11 gives 311 / 2 = 155 and
  // -301 gives 1 / 2 = 0. At -1800 the sum is negative and its size counts, 1500 / 2 = 750.
  const std::pair<int32_t, uint32_t> cases[] = {{0, 150},     {10, 155},    {120, 210}, {-300, 0},
                                                {1800, 1050}, {-1800, 750}, {11, 155},  {-301, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(c.second, RutalRules::TopCutLength(c.first, CRutal::fCutTopDefault)) << c.first;
}

TEST(RutalLineModelTest, FilterCorrectionTable) {
  // The three arrays run in parallel: entry i belongs to filters[i]. Filters 7 and 255 get the
  // same value as filter 1, and CVusinU has the opposite sign throughout. The correction is
  // subtracted from the leading-edge difference, so -24 here appears as 24 in the CDemilH row with
  // filter 1.
  const int32_t standard[] = {48, -24, 0, 24, -24, -24};
  const int32_t vusin[] = {-48, 24, 0, -24, 24, 24};
  const uint8_t filters[] = {0, 1, 2, 3, 7, 255};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(standard[i], RutalRules::FilterCorrection(kColourDemilH, filters[i]));
    EXPECT_EQ(standard[i], RutalRules::FilterCorrection(kColourRosar, filters[i]));
    EXPECT_EQ(standard[i], RutalRules::FilterCorrection(kColourRalunG, filters[i]));
    EXPECT_EQ(vusin[i], RutalRules::FilterCorrection(kColourVusinU, filters[i]));
  }
}

// Out-of-range offsets clear the object's NVM copy until the next SetNvmData; CVusinU checks the
// leading edges only.
TEST(RutalLineModelTest, NvmCopyDroppedUntilSetAgain) {
  CRutal rutal;
  NVMDATA nvm = Nvm({0, 0, 2000, -40});
  // A field that has nothing to do with the offsets. If only the four edge words were cleared, the
  // 77 would survive and the memcmp below would fail.
  nvm.PadScanCount = 77;
  rutal.SetNvmData(&nvm);
  tagScanParameter duplex = ScanParameterBuilder().mode(2, 8).method(4);
  // The bad leading edge is noticed while the job is derived and not in SetNvmData, so a job has
  // to run before the copy is looked at.
  SetAndLog(&rutal, duplex);
  NVMDATA zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(0, memcmp(&zero, &rutal.NvmData, sizeof zero));
  // A second job without new NVM data: the -40 that came with the bad leading edge must not come
  // back.
  SetAndLog(&rutal, duplex);
  EXPECT_EQ(0, rutal.iSideEdgeDifference);
  // The same side offset with a leading edge in range. Both differences now take effect, so the
  // earlier drop does not last beyond SetNvmData.
  NVMDATA good = Nvm({0, 0, 10, -40});
  rutal.SetNvmData(&good);
  SetAndLog(&rutal, duplex);
  EXPECT_EQ(10, rutal.iLeadingEdgeDifference);
  EXPECT_EQ(-40, rutal.iSideEdgeDifference);

  CVusinU vusin;
  // The side offset 700 would clear the copy of a CRutal, which already drops 601. CVusinU keeps
  // the value but does not use it, so the difference stays 0.
  NVMDATA side = Nvm({0, 700, 0, 0});
  vusin.SetNvmData(&side);
  SetAndLog(&vusin, duplex);
  EXPECT_EQ(700, +vusin.NvmData.SideEdgeADFFrontPage);
  EXPECT_EQ(0, vusin.iSideEdgeDifference);
}

// The scale choice of CDemilH depends on this job alone: a scale-up job before a rate job leaves
// no length fields behind that would make the rate job nearest.
TEST(RutalLineModelTest, ScaleChoiceIgnoresTheJobBefore) {
  // One object for both jobs, because the point is what the first job leaves behind. ColourRows
  // has the same two requests, each on a new object.
  CDemilH demil;
  SetAndLog(
      &demil,
      ScanParameterBuilder().resolution(250, 250).area(0, 0, 2552, 3300).pixels(2126).lines(2750).mode(2, 8));
  EXPECT_EQ(Stages{Scale("Nearest", 1704, 2200, 2126, 2750)}, List(demil, 0));
  // No length is set here, only the rate 250/200. If the 2200 and 2750 lines of the job before
  // still counted, the choice would be Nearest again.
  SetAndLog(
      &demil,
      ScanParameterBuilder().resolution(250, 250).area(0, 0, 2552, 0).pixels(100).mode(2, 8).unlimited());
  EXPECT_EQ(Stages{"Bilinear 1704x0->100x0 rate=250/200 lineart=0 color=0 byRate=1"}, List(demil, 0));
}

// The derivation starts from the host parameter each time: a device-JPEG job after a scaled grey
// job has no scaling stage.
TEST(RutalLineModelTest, C2LJpegJobAfterScaledJob) {
  CRutalC2L model;
  // A 250 dpi grey request is scaled, which sets blScaling and puts one stage on each side, two in
  // all. The JPEG job must undo both.
  SetAndLog(&model, ScanParameterBuilder().resolution(250, 250).pixels(2125).lines(2750).mode(2, 8));
  EXPECT_EQ(1, model.blScaling);
  EXPECT_EQ(2u, List(model, 0).size() + List(model, 1).size());
  tagScanParameter jpeg = ScanParameterBuilder().resolution(250, 250).mode(7, 24).method(4);
  SetAndLog(&model, jpeg);
  EXPECT_EQ(0, model.blScaling);
  EXPECT_TRUE(List(model, 0).empty());
  EXPECT_TRUE(List(model, 1).empty());
  // The duplex mode follows the parameter passed in: 5 for mode 7 and 0 for grey, although both
  // ask for duplex with method 4.
  EXPECT_EQ(5u, model.GetDuplexMode(&jpeg));
  tagScanParameter grey = ScanParameterBuilder().mode(2, 8).method(4);
  EXPECT_EQ(0u, model.GetDuplexMode(&grey));
}

// A colour duplex list of the colour line holds five stages: line difference, cut, scale, colour
// to grey and the binarising stage.
TEST(RutalLineModelTest, ColourDuplexListOfFiveStages) {
  // The request is chosen so that no stage can be left out: duplex needs the cut, 500 dpi needs
  // scaling, grey at 600 dpi without a filter needs the line difference and the conversion, and
  // lineart needs the last stage.
  CRalunG model;
  tagScanParameter host = ScanParameterBuilder()
                              .resolution(500, 500)
                              .area(0, 0, 2552, 3300)
                              .pixels(4248)
                              .lines(5500)
                              .mode(0, 1)
                              .method(4);
  SetAndLog(&model, host);
  // 500 dpi becomes 600: grey at 600 without a filter is scanned as colour.
  ASSERT_EQ(4, model.NewScanParameter.ScanMode);
  Stages front = List(model, 0);
  // Ends the test before the list is indexed, since front[4] exists only with five stages.
  ASSERT_EQ(5u, front.size());
  EXPECT_EQ("LineDiff px=5112 skips=0/12/24", front[0]);
  // The width is 4248 and no longer 5112, so the conversion to grey comes after the cut and the
  // scaling.
  EXPECT_EQ("C24ToG8 px=4248 w=0.212671/0.715160/0.072169 filter=0", front[3]);
  EXPECT_EQ("Lineart px=4248 threshold=128", front[4]);
  // The full list must also be one that the engine takes, not merely one with the right text.
  EXPECT_EQ(0, ExpectEngineAcceptsLists(model));
}

// ---- Window bytes ----

using Window = std::array<uint8_t, 72>;

// Runs the job first, because the window is built from the derived parameter and not from the host
// request. The model is then made current, and the inquiry data is fixed while the descriptor is
// filled.
Window WindowOf(CScanner& model, const tagScanParameter& host) {
  SetAndLog(&model, host);
  ScopedCurrentModel current(&model);
  ScopedInquiry inquiry{InquiryBuilder()};
  Window w;
  // Bytes the model does not write keep 0xAA, so an expected 0 proves that the byte was really
  // written.
  w.fill(0xAA);
  model.GetWindowDescriptor(reinterpret_cast<ZELK_WindowDescription*>(w.data()));
  return w;
}

// Copies a part of the window, so that a failure prints the bytes of one field. The caller keeps
// from + count within the 72 bytes.
std::vector<uint8_t> Bytes(const Window& w, size_t from, size_t count) {
  return std::vector<uint8_t>(w.begin() + static_cast<std::ptrdiff_t>(from),
                              w.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(RutalLineModelTest, WindowOfLineartScannedAsGrey) {
  CRutal model;
  Window w = WindowOf(model, ScanParameterBuilder().pixels(2544).mode(0, 1));
  // Multi-byte fields have the high byte first: 0x012C is 300, once for each direction.
  EXPECT_EQ((std::vector<uint8_t>{0x01, 0x2C, 0x01, 0x2C}), Bytes(w, 2, 4));
  // Width and length are converted from 1/300 to 1/1200 inch, hence the factor 4: 2550 * 4 = 10200
  // = 0x27D8.
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0x27, 0xD8}), Bytes(w, 14, 4));  // 2550 x 4
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0x33, 0x90}), Bytes(w, 18, 4));  // 3300 x 4
  // The window asks for grey with 8 bits although the host wanted lineart. The binarising is left
  // to the stage list.
  EXPECT_EQ(2, w[25]);
  EXPECT_EQ(8, w[26]);
  EXPECT_EQ(0x70, w[42]);                                          // flatbed, no filter
  // One byte for each pixel at 8 bits, so this is the scanned width of 2552 and not the 2544 of
  // the request.
  EXPECT_EQ((std::vector<uint8_t>{0x09, 0xF8}), Bytes(w, 45, 2));  // 2552 bytes a line
  EXPECT_EQ((std::vector<uint8_t>{0x0C, 0xF0}), Bytes(w, 47, 2));  // 3312 lines
  EXPECT_EQ(0x00, w[49]);                                          // bit 4 clear
}

// Set against the window before, this one shows what duplex changes: a longer page, a doubled line
// count and other values in bytes 42, 49 and 57.
TEST(RutalLineModelTest, WindowOfDuplexPage) {
  CRutal model;
  Window w = WindowOf(
      model, ScanParameterBuilder().area(0, 0, 2552, 3300).pixels(2552).lines(3300).mode(2, 8).method(4));
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0x27, 0xE0}), Bytes(w, 14, 4));  // 2552 x 4
  // The length includes the strip for the top cut: 3300 + 150 = 3450, times 4 is 13800 = 0x35E8.
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0x35, 0xE8}), Bytes(w, 18, 4));  // 3450 x 4
  EXPECT_EQ(2, w[25]);
  EXPECT_EQ(0xF0, w[42]);  // feeder
  EXPECT_EQ((std::vector<uint8_t>{0x09, 0xF8}), Bytes(w, 45, 2));
  // The line count covers both sides with their padding, 2 * 3456 = 6912 = 0x1B00, while the
  // length field above stays that of one page.
  EXPECT_EQ((std::vector<uint8_t>{0x1B, 0x00}), Bytes(w, 47, 2));  // 2 x 3456 lines
  EXPECT_EQ(0, w[60]);
  // Bit 4 is set here and clear in the window of the lineart job.
  EXPECT_EQ(0x10, w[49]);
  EXPECT_EQ(0x10, w[57]);  // duplex
}

}  // namespace
