// The operations of the Rutal line: snapping to a few resolutions, lineart and halftone scanned
// as grey 8, the duplex alignment of the two sides from the NVM edge offsets, and separate front
// and rear lists of cut, scale and conversion stages. CRutal and its subclasses use them, CVimin
// (which is not a subclass) too; the colour-line members add the channel line difference, and
// CRutalC2L shares the scale and the conversion table.
#pragma once

#include <cstdint>

#include "CScanner.h"

// What a Rutal-line model keeps beyond the base.
struct RutalState {
  CImageProcess_Parameter_CutImage FrontCutImage;
  CImageProcess_Parameter_CutImage RearCutImage;
  // Left and right in pixels, top in lines, and a fourth amount that stays 0.
  uint32_t dwFrontCut[4];
  uint32_t dwRearCut[4];
  CScannerStageList FrontStages;
  CScannerStageList RearStages;
};

// What the colour-line members keep beyond RutalState.
struct RutalColourState {
  CImageProcess_Parameter_LineDifference FrontLineDifference;
  CImageProcess_Parameter_LineDifference RearLineDifference;
  uint32_t dwLineDifference;  // the channel distance at the scan resolution, in lines
};

enum RutalCutIndex : uint8_t { kRutalCutLeft, kRutalCutRight, kRutalCutTop };

// The resolutions a class keeps: 150, 200, 300 and 600, or 150, 200 and 600.
enum RutalResolutionSet : uint8_t { kRutalResolutions, kBirosResolutions };

// How the colour-line classes differ from one another.
enum RutalColourKind : uint8_t {
  kColourNone,    // not a colour-line class
  kColourDemilH,  // CDemilH: nearest scale when scaling up
  kColourRalunG,  // CRalunG: scale chosen as CRutal
  kColourRosar,   // CRosar: nearest scale when scaling up or the rate enlarges
  kColourVusinU,  // CVusinU: reversed filter table and skip orders, no side alignment
};

struct RutalVariant {
  RutalResolutionSet resolutions;
  RutalColourKind colour;
  double cutTopDefault;  // the class's default top cut in inches (negative)
};

class RutalRules {
 public:
  // The distance between the colour channels of a line of the colour-line sensors, in lines at
  // 600 dpi.
  static constexpr uint32_t kLineDifference600DPI = 12;

  // The line's values: transfer size 65536, quality 1, R2-EOP flag 0, duplex mode 1.
  static void InitializeVariables(CScanner* model, RutalState* line);
  static void GetImageProcessVariable(CScanner* model, RutalState* line, uint32_t index, uint32_t* count,
                                      CImageProcess_InitializeParameter** list);
  static void DeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size);
  // `colour` is null for the classes without the channel line difference.
  static void Derive(CScanner* model, RutalState* line, RutalVariant variant, RutalColourState* colour);
  static void BuildImageLists(CScanner* model, RutalState* line, RutalVariant variant,
                              RutalColourState* colour);

  // The top alignment of a leading-edge difference `difference` (1/600 inch) with a default cut of
  // `cutTopDefault` inches: the length in 1/300 inch added to both sides, |difference + 300| / 2 for
  // the default of -0.5 inch.
  static uint32_t TopCutLength(int32_t difference, double cutTopDefault);
  // The amount the colour line takes off the leading-edge difference of a grey duplex scan.
  static int32_t FilterCorrection(RutalColourKind colour, uint8_t colorFilter);

  // The scale stage to the host's size, one block for both lists, from a width of `srcWidth`
  // pixels and `srcLines` lines; nearest at speed or with ExtScanParam bit 0x4000.
  static void AppendScale(CScanner* model, CScannerStageList* front, CScannerStageList* rear,
                          uint32_t srcWidth, uint32_t srcLines, RutalColourKind colour);
  // The line's conversion table from the derived format to the host's, one block per stage for
  // both lists; the built-in halftone is chosen by the pattern number itself.
  static void AppendConversions(CScanner* model, CScannerStageList* front, CScannerStageList* rear);
  // A Cut Image block filled from the amounts and appended to `list` when any amount is not 0.
  static void AppendCut(CScanner* model, CScannerStageList* list, CImageProcess_Parameter_CutImage* block,
                        const uint32_t* cut, bool delayCutTop);

 private:
  static bool SnapResolution(CScanner* model, RutalResolutionSet set);
  static void CheckEdgeOffsets(CScanner* model, bool sideOffsets);
  static uint32_t Granule(const tagScanParameter& d);
  static void CutSurplus(CScanner* model, RutalState* line);
  static void AlignSides(CScanner* model, RutalState* line);
  static void AlignTops(CScanner* model, RutalState* line, int32_t difference, double cutTopDefault);
  static void AlignDuplex(CScanner* model, RutalState* line, RutalVariant variant, RutalColourState* colour);
  static void AppendLineDifference(CScanner* model, RutalState* line, RutalVariant variant,
                                   RutalColourState* colour);
};
