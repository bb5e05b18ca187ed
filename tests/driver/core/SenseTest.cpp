// Sense data to long status: response codes, sense keys, every ASC/ASCQ row and the build rule.
#include <gtest/gtest.h>

#include "IoObjectSense.h"
#include "RecordBuilders.h"
#include "TestProfile.h"
#include "zelkobj.h"

namespace {

// Runs one sense record through MapSenseData and returns its long status. The start value 0xDEAD
// would show up in a comparison if no status were written, and a local record takes the page
// values when the caller does not ask for them.
uint32_t Map(const SenseBuilder& s, ZelkSenseValues* values = nullptr, bool* ok = nullptr) {
  ZelkSenseValues v{};
  uint32_t longCode = 0xDEAD;
  bool r = MapSenseData(s.data(), &longCode, values ? values : &v);
  if (ok) *ok = r;
  return longCode;
}

TEST(Sense, SenseKeysWithoutAdditionalCode) {
  // The index is the sense key, so key 2 gives 2009. Keys with 0 are no error, and for exactly
  // those the mapping returns true.
  const uint32_t expected[16] = {2999, 0, 2009, 2004, 2004, 2005, 2004, 0, 0, 2004, 0, 2010, 0, 0, 0, 0};
  for (uint8_t key = 0; key < 16; ++key) {
    SCOPED_TRACE(key);
    bool ok = false;
    // The high nibble of byte 2 is not part of the key.
    EXPECT_EQ(expected[key], Map(SenseBuilder().key(key | 0xF0), nullptr, &ok));
    EXPECT_EQ(expected[key] == 0, ok);
  }
}

TEST(Sense, EveryAdditionalCodeRow) {
  const struct {
    uint16_t ascq;
    uint32_t longCode;
  } rows[] = {
      {0x1502, 3001}, {0x1503, 3002}, {0x1504, 2008}, {0x1505, 2036}, {0x1A00, 2005}, {0x2000, 2005},
      {0x2600, 2005}, {0x2601, 2005}, {0x2602, 2005}, {0x2C02, 2005}, {0x4401, 3003}, {0x4402, 3004},
      {0x4403, 2024}, {0x4404, 2037}, {0x6000, 2007}, {0x6001, 3005}, {0x6002, 3006}, {0x6003, 3010},
      {0x6200, 2021}, {0x8001, 2013}, {0x8002, 2014}, {0x8003, 2015}, {0x8004, 2022}, {0x8005, 3101},
      {0x8007, 196},  {0x8009, 2013}, {0x800A, 64001}, {0x800B, 64002}, {0x800C, 64003}, {0x800D, 3201},
      {0x800E, 3202}, {0x800F, 3203}, {0x8010, 3204}, {0x8011, 3205}, {0x8012, 3206}, {0x8013, 3207},
      {0x8015, 2027}, {0x8016, 3500}, {0x8017, 3501}, {0x8018, 3502}, {0x8019, 3503}, {0x801A, 3504},
      {0x801C, 2033}, {0x801D, 3211}, {0x801F, 3212}, {0x9000, 2001}, {0x9001, 3012}, {0xA001, 2001},
      // unlisted pairs
      {0x4400, 2999}, {0x2F00, 2999}, {0x8006, 2999}, {0x8023, 2999}, {0xFFFF, 2999},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ascq);
    for (uint8_t key : {0, 1, 3}) {  // the additional code replaces whatever the key gave
      // Starting from true means that the false expected below must have been written by this
      // call.
      bool ok = true;
      EXPECT_EQ(row.longCode, Map(SenseBuilder().key(key).ascq(row.ascq), nullptr, &ok));
      EXPECT_FALSE(ok);
    }
  }
}

TEST(Sense, ResponseCodes) {
  bool ok = false;
  // Response code 0 means that there is no sense data, so key 2, which would give 2009, is not
  // looked at.
  EXPECT_EQ(0u, Map(SenseBuilder().responseCode(0x00).key(2), nullptr, &ok));
  EXPECT_TRUE(ok);
  // 0x71 is the code for a deferred error and has a status of its own, whatever the key says.
  EXPECT_EQ(113u, Map(SenseBuilder().responseCode(0x71), nullptr, &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(2009u, Map(SenseBuilder().responseCode(0xF0).key(2), nullptr, &ok));  // bit 7 is ignored
  EXPECT_EQ(2009u, Map(SenseBuilder().responseCode(0x7F).key(2), nullptr, &ok));
}

TEST(Sense, JamDetailNumber) {
  // The top byte of the information field is added to 3300: 0x05 gives 3305 and 0xFF gives 3555.
  // Without information the same pair gives 2013, as in the table of rows.
  EXPECT_EQ(3305u, Map(SenseBuilder().key(3).ascq(0x8001).information(0x05000000)));
  EXPECT_EQ(3555u, Map(SenseBuilder().key(3).ascq(0x8001).information(0xFF000000)));
  ZELKObj holder;
  holder.dwLongStatus = 3305;
  // The detailed jam numbers have to lead back to a short status as well, here 103.
  EXPECT_EQ(103u, holder.GetStatus());
}

TEST(Sense, StoredPageValues) {
  ZelkSenseValues v{};
  // The page values are filled in although the mapping reports an error, so callers can use them
  // together with status 2022.
  EXPECT_EQ(2022u, Map(SenseBuilder().key(3).ascq(0x8004).information(0x1234).compressed(2480, 3508, 0x123456),
                       &v));
  EXPECT_EQ(0x1234u, v.endOfPageSize);
  EXPECT_EQ(2480u, v.compressedWidth);
  EXPECT_EQ(3508u, v.compressedHeight);
  EXPECT_EQ(0x123456u, v.compressedSize);
  // A sense without error clears them.
  bool ok = false;
  // The same record is passed again, still holding the values from above, so the zeros prove that
  // it is cleared and the new numbers are not taken over.
  EXPECT_EQ(0u, Map(SenseBuilder().key(1).information(0x99).compressed(1, 2, 3), &v, &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(0u, v.endOfPageSize);
  EXPECT_EQ(0u, v.compressedWidth);
  EXPECT_EQ(0u, v.compressedSize);
}

TEST(Sense, OnlyOneBuildMaps8023To2040) {
  for (size_t i = 0; i < kAllBuildProfileCount; ++i) {
    ScopedBuildProfile build(&kAllBuildProfiles[i]);
    SCOPED_TRACE(kAllBuildProfiles[i].name);
    bool isTivax = std::string(kAllBuildProfiles[i].name) == "Tivax-0.9.2015.820";
    // In the other builds 0x8023 is treated as an unlisted pair and gives 2999. The profile must
    // be in force before Map is called, since the mapping looks at it during the call.
    EXPECT_EQ(isTivax ? 2040u : 2999u, Map(SenseBuilder().key(0).ascq(0x8023)));
  }
  ZELKObj holder;
  holder.dwLongStatus = 2040;
  // The short status is worked out from the long one alone, with no special build set any more.
  EXPECT_EQ(123u, holder.GetStatus());
}

}  // namespace
