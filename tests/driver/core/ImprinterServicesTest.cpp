// The imprinter settings and the ultrasonic concern areas, kept in the form the job start sends:
// enable block, big-endian values, hand-built glyph blocks, the page-setting checks, and the
// per-sensor area records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "DeviceServices.h"
#include "IOThread.h"
#include "ZelkDrvByteOrder.h"
#include "zelkapi_feeder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The driver keeps these numbers already turned for sending. Copying out the memory compares the
// bytes as they will be sent, where a comparison of integers would depend on the host's byte
// order.
Bytes WireBytes(uint32_t stored) {
  Bytes out(4);
  memcpy(out.data(), &stored, 4);
  return out;
}

Bytes BE32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

Bytes EnableBlock() { return Bytes(DriverParameterImprinter_Enable, DriverParameterImprinter_Enable + 32); }

// All bytes outside `set` are expected to be 0, so a stray switch fails the comparison too. In the
// tests below byte 0 is 1 whenever any item is on, bytes 1 and 2 are the counter and the
// print-out, byte 3 is the date/time format and byte 4 the page settings.
Bytes EnableWith(std::initializer_list<std::pair<int, uint8_t>> set) {
  Bytes b(32, 0);
  for (auto& p : set) b[p.first] = p.second;
  return b;
}

// SetImprinterParameter keeps its result in globals, so the settings are freed both before and
// after each test.
class ImprinterServicesTest : public DeviceServicesTest {
 protected:
  void SetUp() override {
    DeviceServicesTest::SetUp();
    FreeImprinterSettings();
  }
  void TearDown() override {
    FreeImprinterSettings();
    DeviceServicesTest::TearDown();
  }

  // A full record: counter, print-out and date/time.
  static ImprinterSetting Full() {
    ImprinterSetting s = {};
    s.dwSize = sizeof s;
    s.bCounterEnable = 1;
    s.bPrintOutEnable = 1;
    s.bCounterLength = 6;
    s.bDigitFontHead = 0x30;
    for (int i = 0; i < 10; ++i) s.bDigitFontItem[i] = static_cast<uint8_t>(0x40 + i);
    // The bitmap size follows from the widths: two bytes per unit of width, so 2 x (2 + 1) = 6
    // bytes, the length of `digits`. The symbol width 3 below needs 6 bytes in the same way.
    s.bDigitFontWidth[0] = 2;
    s.bDigitFontWidth[9] = 1;
    // The bytes of the number differ from one another, so a value stored without being turned
    // cannot pass as big-endian.
    s.dwCounterInitialValue = 0x01020304;
    s.dwCounterYPosition = 0x0A0B;
    s.dwPrintOutYPosition = 0x1122;
    s.dwPrintOutDataSize = 5;
    s.bDateTimeFormat = 3;
    s.bDateTimeSymbolHead = 0x70;
    for (int i = 0; i < 6; ++i) s.bDateTimeSymbolItem[i] = static_cast<uint8_t>(0x50 + i);
    s.bDateTimeSymbolWidth[5] = 3;
    s.dwDateTimeYPosition = 0x00ABCDEF;
    return s;
  }
  static void SetPageEntries(const Bytes& entries) {
    // Puts the entries where a send of tag 0x400C leaves them. The global owns its array, so the
    // old one is released first and the new one has to come from new[]. The extra byte gives an
    // empty list storage as well, while the count stays 0.
    delete[] pDriverParameterImprinter_PageSettingParameter;
    pDriverParameterImprinter_PageSettingParameter = new uint8_t[entries.size() + 1];
    if (!entries.empty())
      memcpy(pDriverParameterImprinter_PageSettingParameter, entries.data(), entries.size());
    wDriverParameterImprinter_PageSettingparameter_Num = static_cast<uint16_t>(entries.size());
  }

  const uint8_t digits[6] = {1, 2, 3, 4, 5, 6};  // 2 x (2 + 1) bitmap bytes
  const uint8_t printOut[5] = {'H', 'E', 'L', 'L', 'O'};
  const uint8_t symbols[6] = {9, 8, 7, 6, 5, 4};  // 2 x 3 bitmap bytes
};

TEST_F(ImprinterServicesTest, AFullRecordBuildsEveryBlockAsTheJobSendsIt) {
  const ImprinterSetting s = Full();
  ASSERT_EQ(1, SetImprinterParameter(&s, digits, printOut, symbols));
  EXPECT_EQ(EnableWith({{0, 1}, {1, 1}, {2, 1}, {3, 3}}), EnableBlock());
  EXPECT_EQ(BE32(0x01020304), WireBytes(dwImprinterCountInitialValue));
  EXPECT_EQ(BE32(6), WireBytes(dwImprinterCountLength));
  EXPECT_EQ(BE32(0x0A0B), WireBytes(dwImprinterCountYPosition));
  EXPECT_EQ(BE32(0x1122), WireBytes(dwImprinterPrintOutYPosition));
  EXPECT_EQ(BE32(0x00ABCDEF), WireBytes(dwImprinterDateTimeYPosition));

  // The block starts with the head and a zero, followed by ten pairs of item and width, 2 + 20 =
  // 22 bytes, and then the bitmaps in the order given.
  const Bytes font = {0x30, 0, 0x40, 2, 0x41, 0, 0x42, 0, 0x43, 0, 0x44, 0, 0x45, 0,
                      0x46, 0, 0x47, 0, 0x48, 0, 0x49, 1, 1,    2, 3,    4, 5,    6};
  ASSERT_EQ(22u + 6u, dwImprinterSendDigitFontSize);
  EXPECT_EQ(font,
            Bytes(pDriverParameterImprinter_SendDigitFont, pDriverParameterImprinter_SendDigitFont + 28));

  ASSERT_EQ(5u, dwImprinterPrintOutDataSize);
  EXPECT_EQ(Bytes(printOut, printOut + 5),
            Bytes(pImprinterPrintOutDataBuffer, pImprinterPrintOutDataBuffer + 5));

  // The same layout with six symbols: 2 + 6 x 2 = 14 bytes, then the 6 bitmap bytes.
  const Bytes symbolBlock = {0x70, 0, 0x50, 0, 0x51, 0, 0x52, 0, 0x53, 0, 0x54, 0, 0x55, 3, 9, 8, 7, 6, 5, 4};
  ASSERT_EQ(14u + 6u, dwImprinterSendDateTimeSymbolSize);
  EXPECT_EQ(symbolBlock, Bytes(pDriverParameterImprinter_SendDateTimeSymbolData,
                               pDriverParameterImprinter_SendDateTimeSymbolData + 20));
  // The call only stores the settings; no command goes to the scanner.
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(ImprinterServicesTest, SizeZeroClearsEverySettingAndAShortRecordReadsZeroBeyondItsSize) {
  ImprinterSetting s = Full();
  ASSERT_EQ(1, SetImprinterParameter(&s, digits, printOut, symbols));
  // The rest of the record and all the pointers are still valid, so the clearing is due to the
  // size alone.
  s.dwSize = 0;
  ASSERT_EQ(1, SetImprinterParameter(&s, digits, printOut, symbols));
  EXPECT_EQ(Bytes(32, 0), EnableBlock());
  EXPECT_EQ(nullptr, pDriverParameterImprinter_SendDigitFont);
  EXPECT_EQ(nullptr, pImprinterPrintOutDataBuffer);
  EXPECT_EQ(nullptr, pDriverParameterImprinter_SendDateTimeSymbolData);
  EXPECT_EQ(0u,
            dwImprinterSendDigitFontSize + dwImprinterPrintOutDataSize + dwImprinterSendDateTimeSymbolSize);

  // Only the counter switch lies within 5 bytes: no widths, no print-out, no date/time.
  s = Full();
  s.dwSize = 5;
  ASSERT_EQ(1, SetImprinterParameter(&s, nullptr, nullptr, nullptr));
  EXPECT_EQ(EnableWith({{0, 1}, {1, 1}}), EnableBlock());
  EXPECT_EQ(BE32(0), WireBytes(dwImprinterCountInitialValue));
  // Fields past byte 5 count as zero although `s` still holds them. The head 0x30 comes out as 0,
  // and the widths add up to 0, so the null font pointer is accepted and no bitmap follows the 22
  // bytes.
  ASSERT_EQ(22u, dwImprinterSendDigitFontSize);
  EXPECT_EQ(Bytes(22, 0),
            Bytes(pDriverParameterImprinter_SendDigitFont, pDriverParameterImprinter_SendDigitFont + 22));
  EXPECT_EQ(nullptr, pImprinterPrintOutDataBuffer);
}

TEST_F(ImprinterServicesTest, MissingGlyphOrPrintOutDataIsABadParameter) {
  const ImprinterSetting s = Full();
  // Each row leaves out one block that the full record needs: the digit bitmaps, or the 5 bytes of
  // print-out text.
  const struct { const uint8_t *font, *data; } cases[] = {{nullptr, printOut}, {digits, nullptr}};
  for (const auto& c : cases) {
    ClearStatusWords();
    EXPECT_EQ(0, SetImprinterParameter(&s, c.font, c.data, symbols));
    ExpectStatus(151, 2005);
    EXPECT_EQ(Bytes(32, 0), EnableBlock());
    // In the second case the digit font itself was valid, yet no block of it remains: a refused
    // call leaves no partial settings behind.
    EXPECT_EQ(nullptr, pDriverParameterImprinter_SendDigitFont);
    EXPECT_EQ(nullptr, pImprinterPrintOutDataBuffer);
  }
  // Without symbol bitmaps the date/time format stays, with no symbol block.
  ASSERT_EQ(1, SetImprinterParameter(&s, digits, printOut, nullptr));
  EXPECT_EQ(3, DriverParameterImprinter_Enable[3]);
  EXPECT_EQ(nullptr, pDriverParameterImprinter_SendDateTimeSymbolData);
}

TEST_F(ImprinterServicesTest, PageSettingsNeedTheirItems) {
  ImprinterSetting s = {};
  s.dwSize = sizeof s;
  // The print-out is on with a data size of 0, so the null data pointer passed below is accepted.
  s.bPrintOutEnable = 1;
  s.bPageSettingEnable = 1;
  SetPageEntries({});
  ASSERT_EQ(1, SetImprinterParameter(&s, nullptr, nullptr, nullptr));
  EXPECT_EQ(EnableWith({{0, 1}, {2, 1}, {4, 1}}), EnableBlock());
  // An entry that needs the counter fails without it, and so does a later date/time entry.
  SetPageEntries({0x01, 0x02});
  EXPECT_EQ(0, SetImprinterParameter(&s, nullptr, nullptr, nullptr));
  ExpectStatus(151, 2005);
  EXPECT_EQ(Bytes(32, 0), EnableBlock());
  // 0x08 marks a date/time entry, as the next test builds them. The record has format 0, so no
  // date/time is there to print.
  SetPageEntries({0x01, 0x08});
  EXPECT_EQ(0, SetImprinterParameter(&s, nullptr, nullptr, nullptr));
}

TEST_F(ImprinterServicesTest, DateTimeElementsMustBelongToTheFormat) {
  // The formats (1 to 6) in which each element 0 to 5 may be printed.
  const std::vector<std::vector<int>> allowed = {{1, 3, 4, 6}, {2, 3, 5, 6}, {3, 6}, {4, 6}, {5, 6}, {6}};
  // Runs all 36 pairs. Element 1, for example, passes with format 2 and is refused with format 1.
  for (int element = 0; element < 6; ++element) {
    for (int format = 1; format <= 6; ++format) {
      SCOPED_TRACE(testing::Message() << "element " << element << " format " << format);
      ImprinterSetting s = {};
      s.dwSize = sizeof s;
      s.bDateTimeFormat = static_cast<uint8_t>(format);
      s.bPageSettingEnable = 1;
      // The element number sits in the upper four bits: element 2 gives 0x28.
      SetPageEntries({static_cast<uint8_t>(0x08 | (element << 4))});
      // An earlier refusal leaves 151 and 2005 behind; without clearing them, a later refusal that
      // set no status would still pass.
      ClearStatusWords();
      const bool ok =
          std::find(allowed[element].begin(), allowed[element].end(), format) != allowed[element].end();
      EXPECT_EQ(ok ? 1 : 0, SetImprinterParameter(&s, digits, nullptr, nullptr));
      if (ok) {
        EXPECT_EQ(EnableWith({{0, 1}, {3, static_cast<uint8_t>(format)}, {4, 1}}), EnableBlock());
      } else {
        ExpectStatus(151, 2005);
        // A pass before this one may have left its switches set, as format 1 does before format 2
        // for element 0. The zeros show that the refusal clears them.
        EXPECT_EQ(Bytes(32, 0), EnableBlock());
      }
    }
  }
  // Elements above 5 pass in any format.
  ImprinterSetting s = {};
  s.dwSize = sizeof s;
  s.bDateTimeFormat = 1;
  s.bPageSettingEnable = 1;
  // The upper four bits give the elements 6 and 15.
  SetPageEntries({0x68, 0xF8});
  EXPECT_EQ(1, SetImprinterParameter(&s, digits, nullptr, nullptr));
}

class ConcernAreaTest : public DeviceServicesTest {
 protected:
  void SetUp() override {
    DeviceServicesTest::SetUp();
    // Both INQUIRY bits are needed for the calls to be accepted. The pointer lets the reply start
    // after the base class is set up and end before it is torn down, which a plain member could
    // not do.
    inquiry = std::make_unique<ScopedInquiry>(InquiryBuilder().setBits(128, 0x01).setBits(133, 0x04));
    FreeUltraSonicConcernAreas();
    bUltraSonicSensorCount = 2;
    // The parentheses set both pointers to null, which stands for a sensor without a record.
    ppUltraSonicConcernAreaParameterArray = new uint8_t*[2]();
    memset(dwUltraSonicConcernAreaSize, 0, sizeof dwUltraSonicConcernAreaSize);
  }
  void TearDown() override {
    FreeUltraSonicConcernAreas();
    bUltraSonicSensorCount = 0;
    memset(dwUltraSonicConcernAreaSize, 0, sizeof dwUltraSonicConcernAreaSize);
    inquiry.reset();
    DeviceServicesTest::TearDown();
  }
  // A host record with `count` areas whose bounds are 0x01000000 + i.
  static std::vector<uint32_t> Area(uint16_t index, uint16_t count) {
    // One word for index and count, then two 32-bit bounds per area: count 2 gives 5 words, or 20
    // bytes.
    std::vector<uint32_t> words(1 + 2 * count);
    const uint16_t head[2] = {index, count};
    memcpy(words.data(), head, 4);
    for (uint32_t i = 0; i < 2u * count; ++i) words[1 + i] = 0x01000000 + i;
    return words;
  }
  static int Send(const std::vector<uint32_t>& words) {
    // The words come from a uint32_t vector, so the record is aligned for its 32-bit bounds.
    return SendUltraSonicConcernArea(reinterpret_cast<const UltraSonicConcernAreaParameter*>(words.data()));
  }
  std::unique_ptr<ScopedInquiry> inquiry;
};

TEST_F(ConcernAreaTest, KeepsABigEndianRecordPerSensor) {
  ASSERT_EQ(1, Send(Area(1, 2)));
  uint8_t* record = ppUltraSonicConcernAreaParameterArray[1];
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(20u, dwUltraSonicConcernAreaSize[1]);
  // Index 1 and count 2 are turned as separate 16-bit values and the four bounds as 32-bit ones.
  // Turning the first word as a whole would swap index and count.
  const Bytes expected = {0, 1, 0, 2, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 2, 1, 0, 0, 3};
  EXPECT_EQ(expected, Bytes(record, record + 20));
  EXPECT_EQ(nullptr, ppUltraSonicConcernAreaParameterArray[0]);
  // The same count reuses the record; another count replaces it; count 0 frees it.
  ASSERT_EQ(1, Send(Area(1, 2)));
  // The address is unchanged, so a send with the same count writes into the existing record
  // instead of allocating another.
  EXPECT_EQ(record, ppUltraSonicConcernAreaParameterArray[1]);
  ASSERT_EQ(1, Send(Area(1, 1)));
  ASSERT_NE(nullptr, ppUltraSonicConcernAreaParameterArray[1]);
  // 4 bytes of head and one area of 8 bytes. The stored size has to follow the count, as it tells
  // how long the record is.
  EXPECT_EQ(12u, dwUltraSonicConcernAreaSize[1]);
  EXPECT_EQ((Bytes{0, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1}),
            Bytes(ppUltraSonicConcernAreaParameterArray[1], ppUltraSonicConcernAreaParameterArray[1] + 12));
  ASSERT_EQ(1, Send(Area(1, 0)));
  EXPECT_EQ(nullptr, ppUltraSonicConcernAreaParameterArray[1]);
  EXPECT_EQ(0u, dwUltraSonicConcernAreaSize[1]);
  EXPECT_TRUE(Blocks().empty());
}

TEST_F(ConcernAreaTest, RefusedWithoutTheScannersSupportOrForAnUnknownSensor) {
  // With two sensors the valid indexes are 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(0, Send(Area(2, 1)));
  ExpectStatus(151, 2005);
  // Each reply has one of the two bits that SetUp sets together, so either one alone must be
  // refused.
  const InquiryBuilder refusing[] = {InquiryBuilder().setBits(133, 0x04),
                                     InquiryBuilder().setBits(128, 0x01)};
  for (const auto& builder : refusing) {
    ScopedInquiry other(builder);
    ClearStatusWords();
    EXPECT_EQ(0, Send(Area(0, 1)));
    ExpectStatus(151, 2005);
    // A refused call must not leave a record behind for the sensor, even though index 0 is valid.
    EXPECT_EQ(nullptr, ppUltraSonicConcernAreaParameterArray[0]);
  }
}

}  // namespace
