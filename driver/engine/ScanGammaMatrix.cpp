// The gamma tables and the colour matrix that the scanner applies in its own hardware.
#include <cstring>

#include "CImageProcessTypes.h"
#include "CScanner.h"
#include "IoObject.h"
#include "ScanDeviceData.h"
#include "ScanJobState.h"
#include "dbg.h"

namespace {

enum : uint8_t { kIdentityTable = 4 };

// One table to send: the host's table 1 to 3 or the identity ramp (4), and the channel.
struct GammaEntry {
  uint8_t table;
  uint16_t channel;
};

struct GammaList {
  GammaEntry entries[3];
  int count;
};

GammaList AllChannels(uint8_t t1, uint8_t t2, uint8_t t3) { return {{{t1, 0}, {t2, 1}, {t3, 2}}, 3}; }

GammaList ChooseGammaList() {
  const tagScanParameter& p = gNewScanParameter;
  const uint8_t mode = p.ScanMode, filter = p.ColorFilter;
  const uint8_t I = kIdentityTable;
  if (mode == 6 && pScanner->GetFeature(6)) return AllChannels(I, I, I);
  if (pScanner->GetFeature(44) && mode == 4) return AllChannels(I, I, I);
  if (pScanner->GetFeature(44) && mode == 2) {
    if (filter == 0) return AllChannels(I, I, I);
    return {{{I, static_cast<uint16_t>(filter - 1)}}, 1};
  }
  if (mode == 3 || mode == 4 || (mode >= 6 && mode <= 12) || filter == 0) return AllChannels(1, 2, 3);
  // A filter outside 1 to 3 names no table; the identity goes out in its place.
  const uint8_t table = filter <= 3 ? filter : I;
  if (pScanner->GetFeature(28)) return AllChannels(table, table, table);
  return {{{table, static_cast<uint16_t>(filter <= 3 ? filter - 1 : 1)}}, 1};
}

// The wire form of INQUIRY byte 91: 0x80/0x81 one byte an entry, 8 big-endian words, else v v.
uint32_t ConvertTable(const uint8_t* table, uint8_t* wire) {
  const uint8_t format = InquiryData.bModelCode;
  if (format == 0x80 || format == 0x81) {
    memcpy(wire, table, 256);
    return 256;
  }
  for (int i = 0; i < 256; ++i) {
    wire[2 * i] = format == 8 ? 0 : table[i];
    wire[2 * i + 1] = table[i];
  }
  return 512;
}

}  // namespace

bool DoSendGammaTable() {
  DbgPrintf(1, "=>DoSendGammaTable");
  const GammaList list = ChooseGammaList();
  const uint8_t mode = gNewScanParameter.ScanMode;
  const bool invert = mode <= 1 && !pScanner->GetFeature(34);
  bool ok = true;
  for (int i = 0; i < list.count && ok; ++i) {
    const GammaEntry& e = list.entries[i];
    uint8_t table[256];
    if (e.table == kIdentityTable)
      for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(v);
    else
      memcpy(table, bGammaTable[e.table], sizeof table);
    pScanner->AdjustSendingGammaTable(table, e.table, &gSaveScanParameter);
    uint8_t wire[512];
    uint32_t length = ConvertTable(table, wire);
    if (invert)
      for (uint32_t k = 0; k < length; ++k) wire[k] = static_cast<uint8_t>(~wire[k]);
    ok = pIo->Send(wire, length, kDataGammaTable, e.channel);
  }
  DbgPrintf(1, "<=DoSendGammaTable ret=%d", ok ? 1 : 0);
  return ok;
}

bool DoSendYCCMatrix() {
  DbgPrintf(1, "=>DoSendYCCMatrix");
  const tagScanParameter& p = gNewScanParameter;
  ColorMatrixKind kind = ColorMatrixKind::kGray;
  if (p.ScanMode == 6)
    kind = ColorMatrixKind::kYcc;
  else if (p.ScanMode > 2 || p.ColorFilter != 0)
    kind = ColorMatrixKind::kIdentity;
  uint8_t block[kColorMatrixBlockSize];
  MakeColorMatrixBlock(kind, fYCCComponents, block);
  bool ok = pIo->Send(block, sizeof block, kDataColorMatrix, 0);
  DbgPrintf(1, "<=DoSendYCCMatrix ret=%d", ok ? 1 : 0);
  return ok;
}
