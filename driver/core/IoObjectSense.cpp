// Sense processing: response code, sense key and ASC/ASCQ to the driver's long status.
#include "IoObjectSense.h"

#include "BuildProfile.h"
#include "ZelkDrvByteOrder.h"
#include "dbg.h"

namespace {

// Turns a raw sense buffer into one long status, where 0 means no error, and the page values that
// go with it. MapSenseData starts from the response code, replaces it by the sense key's status,
// and lets a nonzero ASC/ASCQ pair override that.
struct SenseRow {
  uint16_t ascAscq;
  uint32_t longCode;
};

const SenseRow kSenseTable[] = {
    {0x1502, 3001}, {0x1503, 3002}, {0x1504, 2008}, {0x1505, 2036}, {0x1A00, 2005},
    {0x2000, 2005}, {0x2600, 2005}, {0x2601, 2005}, {0x2602, 2005}, {0x2C02, 2005},
    {0x4401, 3003}, {0x4402, 3004}, {0x4403, 2024}, {0x4404, 2037}, {0x6000, 2007},
    {0x6001, 3005}, {0x6002, 3006}, {0x6003, 3010}, {0x6200, 2021}, {0x8002, 2014},
    {0x8003, 2015}, {0x8004, 2022}, {0x8005, 3101}, {0x8007, 196},  {0x8009, 2013},
    {0x800A, 64001}, {0x800B, 64002}, {0x800C, 64003}, {0x800D, 3201}, {0x800E, 3202},
    {0x800F, 3203}, {0x8010, 3204}, {0x8011, 3205}, {0x8012, 3206}, {0x8013, 3207},
    {0x8015, 2027}, {0x8016, 3500}, {0x8017, 3501}, {0x8018, 3502}, {0x8019, 3503},
    {0x801A, 3504}, {0x801C, 2033}, {0x801D, 3211}, {0x801F, 3212}, {0x9000, 2001},
    {0x9001, 3012}, {0xA001, 2001},
};

const uint32_t kUnknownLong = 2999;
// Can't be 0, because 0 as a result would mean success.
const uint32_t kKeepSenseKey = 0xFFFFFFFFu;

uint32_t SenseKeyToLongStatus(uint8_t key) {
  switch (key) {
    case 0: return 2999;
    case 2: return 2009;
    case 3: case 4: case 6: case 9: return 2004;
    case 5: return 2005;
    case 11: return 2010;
    // These keys count as success only while ASC/ASCQ is 0; key 1 with pair 0x8007 still gives
    // 196.
    default: return 0;  // 1, 7, 8, 10, 12 to 15
  }
}

}  // namespace

uint32_t SenseCodeToLongStatus(uint16_t ascAscq, uint8_t jamDetail) {
  if (ascAscq == 0) return kKeepSenseKey;
  // The detail byte picks the jam code: 5 gives 3305, 0 the general 2013.
  if (ascAscq == 0x8001) return jamDetail == 0 ? 2013 : 3300u + jamDetail;
  // Without the profile flag this pair has no table row and ends as 2999.
  if (ascAscq == 0x8023 && BuildProfile().sense8023Is2040) return 2040;
  for (const SenseRow& row : kSenseTable)
    if (row.ascAscq == ascAscq) return row.longCode;
  return kUnknownLong;
}

bool MapSenseData(const uint8_t sense[kSenseBufferSize], uint32_t* longStatus, ZelkSenseValues* values) {
  uint32_t code = sense[0] & 0x7F;
  // Any other response code becomes the long status itself: 0 is success, 0x71 gives 113.
  if (code == 0x70 || code == 0x7F) {
    code = SenseKeyToLongStatus(sense[2] & 0x0F);
    uint16_t ascAscq = static_cast<uint16_t>((sense[12] << 8) | sense[13]);
    // Byte 3 is also the top byte of the information field read below.
    uint32_t byCode = SenseCodeToLongStatus(ascAscq, sense[3]);
    if (byCode != kKeepSenseKey) code = byCode;
  }
  *longStatus = code;
  if (code != 0) {
    values->endOfPageSize = GetBE32(sense + 3);
    values->compressedWidth = GetBE24(sense + 22);
    values->compressedHeight = GetBE24(sense + 25);
    // Bytes 28 to 31 are the last of the 32-byte buffer.
    values->compressedSize = GetBE32(sense + 28);
  } else {
    *values = ZelkSenseValues{0, 0, 0, 0};
  }
  DbgPrintf(1, "Sense data -- ASC & ASCQ=%x sense errorcode=%d long-error=%i", (sense[12] << 8) | sense[13],
            sense[0], static_cast<int>(code));
  DbgPrintf(1, "<=IoObject::ProcessSense() Ret=%d", code == 0 ? 1 : 0);
  return code == 0;
}
