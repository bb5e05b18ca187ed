// The model-family driver's records: process-wide copies, the NVM field log and the gamma tables.
#include "ZelkRecords.h"

#include <cstring>

#include "dbg.h"

// Holds one set of records for the whole process, with helpers that log and preset them. The
// globals start zeroed, so the gamma tables map every value to 0 until they are filled, for
// example by SetIdentityGammaTables. LogNvmFields only reads its record and logs at level 1.
ZELK_InquiryData InquiryData;
tagScanParameter gSaveScanParameter;
uint8_t bGammaTable[kGammaTableCount][kGammaTableSize];
NVMDATA NvmScanner;

// The macros build each label from the member's name, so renaming a member of NVMDATA also changes
// the log text.
void LogNvmFields(const char* p, const NVMDATA& n, bool withScanSpeed) {
  // Packed fields are copied to locals before they are passed on.
#define ZELK_LOG_NUM(field)                                   \
  do {                                                        \
    auto value = n.field;                                     \
    DbgPrintf(1, "%s." #field " = %i", p, static_cast<int>(value)); \
  } while (0)
#define ZELK_LOG_TEXT(field) \
  DbgPrintf(1, "%s." #field " = %.*s", p, static_cast<int>(sizeof n.field), n.field)
  ZELK_LOG_NUM(PadScanCount);
  ZELK_LOG_NUM(ADFSingleModeScanCount);
  ZELK_LOG_NUM(ADFDuplexModeScanCount);
  ZELK_LOG_NUM(FlatbedScanCount);
  ZELK_LOG_NUM(LeadingEdgeFletbed);
  ZELK_LOG_NUM(SideEdgeFletbed);
  ZELK_LOG_NUM(LeadingEgdeADFFrontPage);
  ZELK_LOG_NUM(SideEdgeADFFrontPage);
  ZELK_LOG_NUM(LeadingEdgeADFRearPage);
  ZELK_LOG_NUM(SideEdgeADFRearPage);
  ZELK_LOG_NUM(BornMonth);
  ZELK_LOG_NUM(BornDay);
  ZELK_LOG_NUM(BornYear);
  ZELK_LOG_NUM(FirstScanMonth);
  ZELK_LOG_NUM(FirstScanDay);
  ZELK_LOG_NUM(FirstScanYear);
  ZELK_LOG_NUM(VerticalMagnification);
  ZELK_LOG_NUM(HorizontalMagnification);
  ZELK_LOG_NUM(CCDType);
  // The macro's do-while (0) makes it a single statement, so this `if` governs all of it.
  if (withScanSpeed) ZELK_LOG_NUM(ScanSpeed);
  ZELK_LOG_TEXT(SN);
  ZELK_LOG_NUM(PowerSavingTime);
  ZELK_LOG_NUM(AutoFeed);
  ZELK_LOG_NUM(RollerCount);
  ZELK_LOG_NUM(MultifeedCount);
  ZELK_LOG_NUM(JamCount);
  ZELK_LOG_NUM(ReservedB);
  ZELK_LOG_TEXT(IdentifyInfo);
  ZELK_LOG_TEXT(FormalName);
  ZELK_LOG_NUM(FunctionCode);
  ZELK_LOG_NUM(PreFeed);
  ZELK_LOG_NUM(PreFeedTime);
  ZELK_LOG_NUM(ButtonNumber);
  ZELK_LOG_NUM(PowerOffTime);
#undef ZELK_LOG_NUM
#undef ZELK_LOG_TEXT
}

void SetIdentityGammaTables() {
  // The 256 indices fill a byte's range exactly, so the cast loses nothing: entry 200 holds 200 in
  // each table.
  for (uint32_t t = 0; t < kGammaTableCount; ++t)
    for (uint32_t i = 0; i < kGammaTableSize; ++i) bGammaTable[t][i] = static_cast<uint8_t>(i);
}
