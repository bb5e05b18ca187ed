// The job driver's sense processing: every sense key and every ASC/ASCQ row to its code, the
// page-end values kept or cleared, and sense data that are no sense data.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "DriverLog.h"
#include "JobRecordBuilders.h"
#include "jobdriver/IoObject.h"

namespace {

// Drives the base class's sense processing with no device behind it. A test builds sense data,
// hands them to Process, and then reads the outcome through the base's getters: the long status,
// the end-of-page size and the image values.
class SenseIo : public IoObject {
 public:
  // Stubs that report success and touch neither buffers nor status, so what a test reads comes
  // from the sense data and the status it passed in.
  bool DoIo(uint8_t*, uint8_t*, uint32_t, uint32_t) override { return true; }
  bool GetButtonStatus(uint8_t*) override { return true; }
  // Processes `sense` with the long status `before` left by the command.
  bool Process(const JobSenseBuilder& sense, int32_t before = 0) {
    // Copies the full sense block, so bytes of an earlier call on the same object do not survive
    // into this one.
    memcpy(SenseData(), sense.data(), kJobSenseDataSize);
    // Has to come before ProcessSense, which may leave this status standing; set afterwards, it
    // would overwrite the code being tested.
    SetLongStatus(before);
    return ProcessSense();
  }
};

TEST(JobSense, EveryKeyGivesItsCode) {
  // Indexed by the sense key. A 0 entry also means that ProcessSense must return true.
  const int32_t expected[16] = {0,
                                0,
                                kJobWarmUp,
                                kJobHandShakeTimeOut,
                                kJobHandShakeTimeOut,
                                kJobParameterError,
                                kJobHandShakeTimeOut,
                                0,
                                0,
                                kJobHandShakeTimeOut,
                                0,
                                kJobReadAbort,
                                0,
                                0,
                                0,
                                0};
  for (uint8_t key = 0; key < 16; ++key) {
    for (uint16_t ascAscq : {0x0000, 0x0006}) {  // neither replaces the key's code
      SCOPED_TRACE(testing::Message() << "key " << int(key) << " asc/ascq " << ascAscq);
      SenseIo io;
      // The high four bits are set on purpose: key 2 goes in as 0xF2 and must still give
      // kJobWarmUp, so only the low four bits may count.
      EXPECT_EQ(expected[key] == 0,
                io.Process(JobSenseBuilder().key(static_cast<uint8_t>(0xF0 | key)).ascq(ascAscq)));
      EXPECT_EQ(expected[key], io.GetLongStatus());
    }
  }
}

TEST(JobSense, EveryAscAscqRowGivesItsCode) {
  const struct {
    uint16_t ascAscq;
    // Literal numbers instead of the named constants, so a constant whose value changes fails
    // here. The last three pairs, 0x4404, 0x8006 and 0xFFFF, share the code -2999.
    int32_t code;
  } rows[] = {
      {0x1502, -3001},  {0x1504, -2008}, {0x1505, -2036},  {0x1A00, -2005},  {0x2000, -2005},
      {0x2600, -2005},  {0x2601, -2005}, {0x2602, -2005},  {0x2C02, -2005},  {0x4401, -3003},
      {0x4402, -3004},  {0x4403, -2024}, {0x6001, -3005},  {0x6002, -3006},  {0x6003, -3010},
      {0x6200, -2021},  {0x8001, -2013}, {0x8009, -2013},  {0x8002, -2014},  {0x8003, -2015},
      {0x8004, -2022},  {0x8005, -3101}, {0x800A, -64001}, {0x800B, -64002}, {0x800C, -64003},
      {0x8016, -60000}, {0x801C, -2033}, {0x801D, -3211},  {0x8021, -2039},  {0x8022, -2038},
      {0x8023, -2040},  {0x9000, -2001}, {0xA001, -2001},  {0x4404, -2999},  {0x8006, -2999},
      {0xFFFF, -2999},
  };
  for (const auto& r : rows) {
    // Keys 0 and 1 alone give 0, and key 2 alone gives kJobWarmUp, so the row is seen to replace
    // both a success and another error.
    for (uint8_t key : {0, 1, 2}) {  // the row wins over the key, also over a key giving 0
      SCOPED_TRACE(testing::Message() << std::hex << r.ascAscq << " key " << int(key));
      SenseIo io;
      EXPECT_FALSE(io.Process(JobSenseBuilder().key(key).ascq(r.ascAscq)));
      EXPECT_EQ(r.code, io.GetLongStatus());
    }
  }
}

// A condition keeps the end-of-page size and the image values; no condition clears them.
TEST(JobSense, PageEndValuesAreKeptWithAConditionAndClearedWithout) {
  ScopedDriverLog log(1);
  SenseIo io;
  JobSenseBuilder eop;
  eop.responseCode(0xF0).key(0).ascq(0x8004).eopSize(0x800).image(2480, 3508, 0x123456, 8, 7440, 0x3000004);
  // Checks the builder's own layout first: 0x800 is stored high byte first, with its 0x08 at byte
  // 11. A mistake shared by builder and decoder could otherwise cancel out.
  EXPECT_EQ(0x00, eop.bytes[9]);
  EXPECT_EQ(0x08, eop.bytes[11]);
  EXPECT_FALSE(io.Process(eop));
  EXPECT_EQ(kJobEndOfPage, io.GetLongStatus());
  EXPECT_EQ(2048u, io.GetEOPSize());
  IoImageInformation info = io.GetImageInformation();
  EXPECT_EQ(2480u, info.Width);
  EXPECT_EQ(3508u, info.Height);
  EXPECT_EQ(0x123456u, info.ImageSize);
  EXPECT_EQ(8, info.JPEGDRI);
  EXPECT_EQ(7440u, info.BytesPerLine);
  EXPECT_EQ(0x3000004u, info.ScanMode);
  EXPECT_TRUE(log.Has("FW Sense data -- ASC & ASCQ=8004 sense errorcode=240, LLD long-error=-2022"));

  // The same object is used again, so the values of the page before must be replaced, not kept.
  EXPECT_FALSE(io.Process(JobSenseBuilder().key(2).ascq(0).image(1, 2, 3, 4, 5, 6)));  // warming up
  EXPECT_EQ(kJobWarmUp, io.GetLongStatus());
  EXPECT_EQ(1u, io.GetImageInformation().Width);
  EXPECT_EQ(6u, io.GetImageInformation().ScanMode);

  // The reply carries nonzero values (9 and 1 to 6), so zeros afterwards show that they were
  // cleared and not copied.
  EXPECT_TRUE(io.Process(JobSenseBuilder().key(0).ascq(0x0006).eopSize(9).image(1, 2, 3, 4, 5, 6)));
  EXPECT_EQ(0, io.GetLongStatus());
  EXPECT_EQ(0u, io.GetEOPSize());
  info = io.GetImageInformation();
  // Values this small cannot wrap the sum round to 0, so a single field left over fails the check.
  EXPECT_EQ(0u, info.Width + info.Height + info.ImageSize + info.JPEGDRI + info.BytesPerLine + info.ScanMode);
}

// Byte 4 not 0x70 or 0x7F (bit 7 aside): the status the command left stands.
TEST(JobSense, DataThatAreNoSenseLeaveTheStatus) {
  const struct {
    uint8_t response;
    int32_t before;
    bool ok;
    int32_t after;
  } cases[] = {{0x00, 0, true, 0},
               {0x00, kJobSystemError, false, kJobSystemError},
               {0x71, 0, true, 0},
               {0xFF, 0, false, kJobUnknownError},  // 0x7F with bit 7: sense data
               {0x7F, 0, false, kJobUnknownError}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.response));
    SenseIo io;
    // 0x8888 has no row of its own. Data that are processed therefore end in kJobUnknownError,
    // while data that are ignored leave `before`, which tells the two paths apart.
    EXPECT_EQ(c.ok, io.Process(JobSenseBuilder().responseCode(c.response).key(0).ascq(0x8888), c.before));
    EXPECT_EQ(c.after, io.GetLongStatus());
  }
}

}  // namespace
