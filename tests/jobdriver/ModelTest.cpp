// The job driver's model base and its four models: the feature set, the kept inquiry data and NVM
// block, the base answers of the virtual operations, each model's list, defaults and overrides,
// and the exported tables of codes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "DriverLog.h"
#include "JobSimScanner.h"
#include "jobdriver/CBulus.h"
#include "jobdriver/CDarul.h"
#include "jobdriver/JobDeviceTable.h"

namespace {

// Asks GetFeature about 0 to 79, past the 63 that the set can hold, so a listed 64 that slipped in
// would show up here. The answer is a sorted set: the order and any repeats of a model's list are
// lost, and a test that cares about order must read the list itself.
std::set<Device_Features> FeaturesOf(CScanner& model) {
  std::set<Device_Features> on;
  for (Device_Features f = 0; f < 80; ++f)
    if (model.GetFeature(f)) on.insert(f);
  return on;
}

TEST(JobModelBase, FeatureSetHoldsTheListedNumbersUpTo63) {
  JobTestModel none({});
  EXPECT_TRUE(FeaturesOf(none).empty());
  CScanner bare;  // no list at all: no feature set
  EXPECT_EQ(nullptr, bare.pFeatures);
  EXPECT_TRUE(FeaturesOf(bare).empty());
  JobTestModel some({1, 8, 9, 63, 64, 200});  // 64 and above lie outside the 8-byte set
  EXPECT_EQ((std::set<Device_Features>{1, 8, 9, 63}), FeaturesOf(some));
  // A null list takes away the set that the constructor built, leaving the model in the same state
  // as one made without a list.
  some.InitObject(nullptr);
  EXPECT_EQ(nullptr, some.pFeatures);
}

// The fields are first filled with values other than their defaults, so a reset that skipped one
// of them would be seen. bQualityMode is set to 0 for the same reason, as its default is 1.
TEST(JobModelBase, InitObjectSetsTheDefaults) {
  JobTestModel m({5});
  memset(m.InquiryData.bData, 0x11, sizeof m.InquiryData.bData);
  m.bNvmVersion = 2;
  m.dwImageStageCount = 3;
  m.ImageStages[7].dwStageID = 9;
  m.BackgroundColorUnpack.dwPixel = 4;
  m.dwCutTop = 7;
  m.DuplexMode = 3;
  m.bQualityMode = 0;
  // The list ends at its 0, so it holds only feature 7. The 5 given to the constructor must be
  // gone afterwards: InitObject replaces the set and does not add to it.
  const Device_Features list[] = {7, 0};
  m.InitObject(list);
  EXPECT_EQ(std::vector<uint8_t>(kJobInquiryDataSize, 0),
            std::vector<uint8_t>(m.InquiryData.bData, m.InquiryData.bData + kJobInquiryDataSize));
  EXPECT_EQ(0, m.bNvmVersion);
  EXPECT_EQ(0u, m.dwImageStageCount);
  EXPECT_EQ(0u, m.ImageStages[7].dwStageID);
  EXPECT_EQ(0u, m.BackgroundColorUnpack.dwPixel);
  EXPECT_EQ(0u, m.dwCutTop);
  EXPECT_EQ(0u, m.DuplexMode);
  EXPECT_EQ(1, m.bQualityMode);
  EXPECT_EQ(0, m.blR2EOPStyle);
  EXPECT_EQ(65536u, m.dwTransferSize);
  EXPECT_EQ((std::set<Device_Features>{7}), FeaturesOf(m));
}

// Version 2 only; as many bytes as bytes 3-4 give, at most 265.
TEST(JobModelBase, SetInquiryDataKeepsAVersionTwoReply) {
  // Neighbouring bytes differ, so a copy that is shifted or cut short does not compare equal. Only
  // the version and the two length bytes are overwritten later.
  std::vector<uint8_t> raw(300);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i + 1);
  raw[2] = 2;
  const struct {
    uint16_t length;
    size_t kept;
  } cases[] = {{300, 265}, {265, 265}, {100, 100}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    JobTestModel m({});
    // The length is big-endian: 300 is 0x012C, so byte 3 is 1 and byte 4 is 0x2C, and the copy
    // stops at 265. These two bytes are part of the reply, so they are set before the expected
    // bytes are taken from it.
    raw[3] = static_cast<uint8_t>(c.length >> 8);
    raw[4] = static_cast<uint8_t>(c.length);
    ASSERT_TRUE(m.SetInquiryData(raw.data()));
    ZELK_InquiryData_UNION out;
    m.GetInquiryData(&out);
    // Bytes past the kept length stay 0, as the model is new in each round. With length 0 the
    // reply is still accepted, but even its version byte is not kept.
    std::vector<uint8_t> expected(raw.begin(), raw.begin() + static_cast<long>(c.kept));
    expected.resize(kJobInquiryDataSize, 0);
    EXPECT_EQ(expected, std::vector<uint8_t>(out.bData, out.bData + kJobInquiryDataSize));
  }
  ScopedDriverLog log(1);
  JobTestModel m({});
  raw[2] = 1;
  EXPECT_FALSE(m.SetInquiryData(raw.data()));
  EXPECT_TRUE(log.Has("Error , not support inquiry version: 1")) << log.Text();
  // raw[0] is 1, so a 0 here shows that the refused reply was not copied in before its version was
  // checked.
  EXPECT_EQ(0, m.InquiryData.bData[0]);
}

// GetNvmDataPointer chooses the block by bNvmVersion: null before the first SetNvmData, then the
// 132-byte block for version 1 or the 262-byte block for version 2.
TEST(JobModelBase, SetNvmDataKeepsABlockOfEachVersion) {
  JobTestModel m({});
  EXPECT_EQ(nullptr, m.GetNvmDataPointer());
  std::vector<uint8_t> block(262);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(m.SetNvmData(block.data(), 1));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&m.NvmDataV1), m.GetNvmDataPointer());
  EXPECT_EQ(0, memcmp(&m.NvmDataV1, block.data(), 132));
  ASSERT_TRUE(m.SetNvmData(block.data(), 2));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&m.NvmDataV2), m.GetNvmDataPointer());
  EXPECT_EQ(0, memcmp(&m.NvmDataV2, block.data(), 262));
  // A refusal is not free of effects: the version is overwritten, so the version 2 block accepted
  // just before can no longer be reached through GetNvmDataPointer.
  EXPECT_FALSE(m.SetNvmData(block.data(), 3));
  EXPECT_EQ(3, m.bNvmVersion);  // kept, but no block
  EXPECT_EQ(nullptr, m.GetNvmDataPointer());
}

// Compressed formats move the size as it is; a raw transfer scales it by its bits per pixel.
TEST(JobModelBase, TransferSizeByFormat) {
  // The scaled sizes are 65536 * bits / 24, rounded down: 1 bit gives 2730, 8 bits give 21845 and
  // 48 bits give 131072. Modes 0x1000004 and 0x2000004 are scaled too, while the last three rows
  // keep 65536 whatever their bits.
  const struct {
    uint32_t scanMode;
    uint8_t bits;
    uint32_t size;
  } cases[] = {
      {0, 1, 2730},           {2, 8, 21845},          {4, 24, 65536},
      {4, 48, 131072},        {0x1000004, 16, 43690}, {0x2000004, 12, 32768},
      {0x3000004, 24, 65536}, {0x6000002, 8, 65536},  {0x7000000, 1, 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scanMode);
    JobTestModel m({});
    m.NewScanParameter.ScanMode = c.scanMode;
    m.NewScanParameter.BitsPerPixel = c.bits;
    EXPECT_EQ(c.size, m.GetTransferSize());
  }
}

// The line boundary byte of each mode; a stored 0 and an unlisted mode give 1.
TEST(JobModelBase, LineBoundaryByMode) {
  // The mode alone does not settle the byte: mode 2 uses 113 at 8 bits, 117 at 4 bits and none at
  // 16 bits. Modes 0x3000004, 0x4000004 and 0x5000004 share byte 119.
  const struct {
    uint32_t scanMode;
    uint8_t bits;
    int byte;  // -1: none
  } cases[] = {{0, 1, 112},          {3, 1, 112},          {2, 8, 113},          {4, 24, 114},
               {1, 1, 115},          {5, 1, 116},          {2, 4, 117},          {0x6000002, 8, 118},
               {0x3000004, 24, 119}, {0x4000004, 24, 119}, {0x5000004, 24, 119}, {2, 16, -1},
               {0x1000004, 16, -1},  {6, 24, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scanMode);
    JobTestModel m({});
    m.NewScanParameter.ScanMode = c.scanMode;
    m.NewScanParameter.BitsPerPixel = c.bits;
    EXPECT_EQ(1u, m.GetLineBoundary());  // all bytes 0
    // Bytes 112 to 119 get the values 12 to 19, so the result names the byte that was read: mode 4
    // at 24 bits must give 14, from byte 114. The fallback 1 cannot be mistaken for any of them.
    for (int b = 112; b <= 119; ++b) m.InquiryData.bData[b] = static_cast<uint8_t>(b - 100);
    EXPECT_EQ(c.byte < 0 ? 1u : static_cast<uint32_t>(c.byte - 100), m.GetLineBoundary());
  }
}

TEST(JobModelBase, BaseAnswersOfTheVirtualOperations) {
  JobTestModel m({});
  uint32_t count = 9;
  CImageProcess_InitializeParameter* list = nullptr;
  // The two counts differ, so an index sent to the wrong stage list is caught by its count as well
  // as by its pointer. Indexes 0 and 1 share one list, 2 and 3 the other.
  m.dwImageStageCount = 2;
  m.dwBackgroundStageCount = 3;
  for (uint32_t index : {0u, 1u}) {
    m.GetImageProcessVariable(index, &count, &list);
    EXPECT_EQ(2u, count);
    EXPECT_EQ(m.ImageStages, list);
  }
  for (uint32_t index : {2u, 3u}) {
    m.GetImageProcessVariable(index, &count, &list);
    EXPECT_EQ(3u, count);
    EXPECT_EQ(m.BackgroundStages, list);
  }
  // The outputs still hold the background list from the loop above, so this also shows that an
  // index out of range clears both instead of leaving them alone.
  m.GetImageProcessVariable(4, &count, &list);
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, list);
  m.SetQualityMode(false);
  EXPECT_EQ(0, m.GetQualityMode());
  m.SetQualityMode(true);
  EXPECT_EQ(1, m.GetQualityMode());
  EXPECT_EQ(16u, m.GetJPEGSizeBoundary());
  EXPECT_EQ(0, m.GetFlashRAMCCDType());
  EXPECT_EQ(1, m.GetEndorserErrorCancelLevel());
  EXPECT_EQ(0u, m.GetDuplexMultiFeedStyle());
  // Both start at 9 to prove that the getter writes them. The base drops the 120 it is given and
  // answers 0 and 0; the models made by the factories keep the value.
  uint8_t lines = 9;
  uint32_t unit = 9;
  m.SetDeMuxDuplex(120);
  m.GetDeMuxDuplexInformation(&lines, &unit);
  EXPECT_EQ(0, lines);
  EXPECT_EQ(0u, unit);
  m.SetDuplexMode(5);
  EXPECT_EQ(5u, m.GetDuplexMode());
  // The base leaves the gamma table as the caller filled it.
  uint8_t table[4] = {1, 2, 3, 4};
  m.AdjustSendingGammaTable(table, 0, &m.APScanParameter);
  EXPECT_EQ(4, table[3]);
}

// Feature 22 gives 1; with feature 23 the model's style byte; else 0.
TEST(JobModelBase, EndOfPageStyleByFeature) {
  // Feature 22 wins over 23: with both, a style byte of 0 still gives 1. The first row shows that
  // the style byte counts for nothing without feature 23.
  const struct {
    std::vector<Device_Features> features;
    uint8_t styleByte;
    uint8_t style;
  } cases[] = {{{}, 1, 0}, {{22}, 0, 1}, {{23}, 1, 1}, {{23}, 0, 0}, {{22, 23}, 0, 1}};
  for (const auto& c : cases) {
    JobTestModel m(c.features);
    m.blR2EOPStyle = c.styleByte;
    EXPECT_EQ(c.style, m.IsR2EOPStyle());
  }
}

// Each factory makes its own class with its own list, defaults and overrides; the device table's
// row names CBulus with its factory.
TEST(JobModels, FactoriesListsDefaultsAndOverrides) {
  // The expected list is typed out here and compared with the exported array, so a changed feature
  // must be entered in both places.
  const struct {
    const char* name;
    ModelFactory factory;
    const std::type_info& type;
    std::vector<Device_Features> list;
    const Device_Features* exported;
    uint32_t duplexMode;
    uint32_t jpegBoundary;
    uint8_t flashCcd;
  } cases[] = {
      {"CDarul",
       CDarul::Create,
       typeid(CDarul),
       {9, 8, 19, 30, 12, 60, 10, 25, 29, 15, 61},
       DarulLFeatures,
       7,
       32,
       0},
      {"CBulus",
       CBulus::Create,
       typeid(CBulus),
       {8, 9, 10, 12, 19, 36, 37, 48, 59, 60},
       BulusFeatures,
       0,
       16,
       3},
      {"CLimul",
       CLimul::Create,
       typeid(CLimul),
       {8, 9, 10, 12, 19, 36, 37, 48, 60, 61},
       LimulFeatures,
       0,
       16,
       3},
      {"CVarar",
       CVarar::Create,
       typeid(CVarar),
       {8, 9, 10, 12, 19, 36, 37, 48, 59, 60, 61},
       VararFeatures,
       0,
       16,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.factory, FindJobModelFactory(c.name));
    std::vector<Device_Features> exported;
    // The exported arrays end with a 0, which means that feature number 0 cannot be listed in
    // them.
    for (const Device_Features* f = c.exported; *f; ++f) exported.push_back(*f);
    EXPECT_EQ(c.list, exported);  // the stored order
    std::unique_ptr<CScanner> m(c.factory());
    // typeid of the object, not of the pointer, gives the class that the factory really made
    // behind the CScanner pointer.
    EXPECT_TRUE(typeid(*m) == c.type);
    EXPECT_EQ(std::set<Device_Features>(c.list.begin(), c.list.end()), FeaturesOf(*m));
    // Four times the 65536 that InitObject sets in the base, so the models must set it after that
    // call or the base default would win.
    EXPECT_EQ(262144u, m->dwTransferSize);
    EXPECT_EQ(1, m->bQualityMode);
    EXPECT_EQ(0, m->blR2EOPStyle);
    EXPECT_EQ(c.duplexMode, m->DuplexMode);
    EXPECT_EQ(c.jpegBoundary, m->GetJPEGSizeBoundary());
    EXPECT_EQ(c.flashCcd, m->GetFlashRAMCCDType());
    EXPECT_EQ(1, m->GetEndorserErrorCancelLevel());
    m->SetDeMuxDuplex(48);
    uint8_t lines = 0;
    uint32_t unit = 0;
    m->GetDeMuxDuplexInformation(&lines, &unit);
    EXPECT_EQ(1, lines);  // counted in lines
    EXPECT_EQ(48u, unit);
  }
  // An unknown name and a null name both give a null factory, which a caller has to check before
  // calling it.
  EXPECT_EQ(nullptr, FindJobModelFactory("CNelus"));
  EXPECT_EQ(nullptr, FindJobModelFactory(nullptr));
  ScopedBuildProfile profile(JobBuildProfile());
  const CDeviceDescription* rows = GetDeviceConfigurationArray();
  EXPECT_STREQ("CBulus", rows[0].szClassName);
  const ModelFactory factory = rows[0].pfnCreate;  // a packed row: copied before it is compared
  EXPECT_EQ(CBulus::Create, factory);
  EXPECT_EQ(0u, rows[1].dwBusType);
}

// The two tables byte for byte, against rows typed here.
TEST(JobStatusTables, ErrorTableAndMultipleErrorTableAreTheHostsData) {
  // The comparison goes by position, so the order of the rows counts, though they are not sorted
  // by code. Code 172 appears twice with different texts, so a code does not always identify one
  // row. The last code is 65535 as a 32-bit number, not -1.
  const struct {
    int32_t code;
    const char* text;
  } rows[] = {
      {0, "OK"},
      {-2000, "Driver Busy"},
      {-2001, "Scanner Busy"},
      {-2003, "HandShake Time Out"},
      {-2005, "Parameter Check Error"},
      {-2006, "Allocate Memory Failed"},
      {-2008, "Scanner locked"},
      {-2009, "Scanner Warm up"},
      {-2010, "Read Abort"},
      {-2013, "Paper Jam"},
      {-2014, "ADF Cover Open"},
      {-2033, "Occur skew"},
      {-3101, "Multiple feed"},
      {-2018, "not find winaspi"},
      {-2019, "not find scanner"},
      {-2021, "Back to Home Position Failed"},
      {-2022, "end of page"},
      {-2023, "System error"},
      {-2024, "Write NVRAM error"},
      {-2999, "unknow error"},
      {-3003, "Flatbed DRAM Error"},
      {-3004, "ADF DRAM Error"},
      {-3005, "Flatbed Lamp Error"},
      {-3006, "ADF Lamp Error"},
      {-2028, "Endorser ADF Cover Open"},
      {-2029, "Endorser Paper Jam"},
      {172, "Read data time out"},
      {172, "Send data time out"},
      {-3001, "Flatbed Home Sensor Error"},
      {196, "Flatbed cover open"},
      {-2015, "No paper in ADF"},
      {-3202, "Manual Cali. Fail-Lead Edge"},
      {-3203, "Manual Cali. Fail-Side Edge"},
      {-3204, "Manual Cali. Fail-Shading"},
      {-3205, "Paper Jam 2"},
      {-3206, "Paper Jam 3"},
      {-3207, "Paper Jam 4"},
      {-3500, "IP format incorrect"},
      {-3501, "Invalid IP getway"},
      {-3502, "Invalid IP mask"},
      {-3503, "Invalid IP"},
      {-3504, "Invalid subnet mask"},
      {-64001, "Start of page"},
      {-64002, "Multiple SOP and EOP"},
      {-64003, "Multiple EOP"},
      {-60000, "EOP+Multifeed"},
      {-60001, "EOP+Blank peper"},
      {0xFFFF, ""},
  };
  std::vector<uint8_t> expected;
  for (const auto& r : rows) {
    // A row is 36 bytes: 4 for the code and 32 for the text. The zero fill supplies the end of the
    // text and its padding, and a text typed above must fit in those 32 bytes.
    uint8_t row[36] = {};
    memcpy(row, &r.code, 4);  // host order, as the host reads it
    memcpy(row + 4, r.text, strlen(r.text));
    expected.insert(expected.end(), row, row + 36);
  }
  // The size, 1728 bytes for 48 rows, is asserted first, so an added or dropped row stops the test
  // here with a plain message.
  ASSERT_EQ(48u * 36u, sizeof ZELKObj::ErrorTable);
  const uint8_t* table = reinterpret_cast<const uint8_t*>(ZELKObj::ErrorTable);
  EXPECT_EQ(expected, std::vector<uint8_t>(table, table + sizeof ZELKObj::ErrorTable));

  // Each used row holds a combined code, the number of codes it stands for, then those codes:
  // -60000 stands for 2, namely -2022 and -3101. Unused places are 0, and so is the whole third
  // row.
  const int32_t multiple[3][8] = {{-60000, 2, -2022, -3101}, {-60001, 2, -2022, -2039}, {}};
  // memcmp reads as many bytes as the typed table has, so the sizes must agree before it runs.
  ASSERT_EQ(sizeof multiple, sizeof MultipleErrorTable);
  EXPECT_EQ(0, memcmp(multiple, MultipleErrorTable, sizeof multiple));
}

}  // namespace
