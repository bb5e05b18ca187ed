// The driver's shared records: process-wide copies and the NVM byte-order conversion.
#include "ZelkRecords.h"

#include <cstring>

#include "ZelkDrvByteOrder.h"
#include "dbg.h"

ZELK_InquiryData InquiryData;
tagScanParameter gSaveScanParameter;
uint8_t bGammaTable[kGammaTableCount][kGammaTableSize];
NVMDATA NvmScanner;

namespace {

template <typename T>
void Swap(T* field) {
  uint8_t bytes[sizeof(T)];
  memcpy(bytes, field, sizeof(T));
  for (size_t i = 0; i < sizeof(T) / 2; ++i) {
    uint8_t t = bytes[i];
    bytes[i] = bytes[sizeof(T) - 1 - i];
    bytes[sizeof(T) - 1 - i] = t;
  }
  memcpy(field, bytes, sizeof(T));
}

}  // namespace

void SwapNvmByteOrder(NVMDATA* n) {
  // Fields of packed records may be unaligned: swap through byte copies.
  Swap(&n->PadScanCount);
  Swap(&n->ADFSingleModeScanCount);
  Swap(&n->ADFDuplexModeScanCount);
  Swap(&n->FlatbedScanCount);
  Swap(&n->LeadingEdgeFletbed);
  Swap(&n->SideEdgeFletbed);
  Swap(&n->LeadingEgdeADFFrontPage);
  Swap(&n->SideEdgeADFFrontPage);
  Swap(&n->LeadingEdgeADFRearPage);
  Swap(&n->SideEdgeADFRearPage);
  Swap(&n->BornMonth);
  Swap(&n->BornDay);
  Swap(&n->BornYear);
  Swap(&n->FirstScanMonth);
  Swap(&n->FirstScanDay);
  Swap(&n->FirstScanYear);
  Swap(&n->VerticalMagnification);
  Swap(&n->HorizontalMagnification);
  Swap(&n->PowerSavingTime);
  Swap(&n->RollerCount);
  Swap(&n->MultifeedCount);
  Swap(&n->JamCount);
  Swap(&n->PowerOffTime);
}

void NvmFromWire(const uint8_t wire[128], NVMDATA* out) {
  memcpy(out, wire, sizeof(NVMDATA));
  SwapNvmByteOrder(out);
}

void NvmToWire(const NVMDATA& nvm, uint8_t wire[128]) {
  NVMDATA copy;
  memcpy(&copy, &nvm, sizeof copy);
  SwapNvmByteOrder(&copy);
  memcpy(wire, &copy, sizeof copy);
}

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
  for (uint32_t t = 0; t < kGammaTableCount; ++t)
    for (uint32_t i = 0; i < kGammaTableSize; ++i) bGammaTable[t][i] = static_cast<uint8_t>(i);
}
