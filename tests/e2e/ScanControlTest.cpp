// The scan-control exports of a driver loaded by file name: the scan parameter with its lamp and
// parameter checks, the gamma tables, and the job exports, which find no scan pipeline yet.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DriverHarness.h"
#include "DriverLog.h"
#include "SimScanner.h"
#include "UsbSimTranscript.h"

namespace {

// One reference-build scanner initialised, the driver log at level 1, and the transcript empty.
void WithScanner(
    const std::function<void(const DriverApi&, int device, const ScopedDriverConfig& log)>& body) {
  EXPECT_IN_CHILD([&] {
    usbsim_reset();
    int device = AddSimScannerOf(ProfileOf(kDarul), InquiryBuilder(), NvmWireBuilder().serial("SER1"));
    ScopedDriverConfig log(1);
    DriverApi api = LoadDriver(DeliverablePath(kDarul));
    ASSERT_EQ(1, api.InitializeDriver());
    ASSERT_EQ(1, api.InitializeScanner());
    usbsim_log_clear(device);
    body(api, device, log);
    api.TerminateDriver();
    UnloadDriver(&api);
  });
}

TEST(E2EScanParameter, LampStateDecides) {
  const struct {
    long lamp;
    const char* rule;
    int result;
    int32_t longStatus;
    std::vector<std::string> blocks;
  } cases[] = {
      {1, nullptr, 1, 0, {"28 00 a0 00 00 00 00 00 01 00"}},
      {0, nullptr, 0, 2009, {"28 00 a0 00 00 00 00 00 01 00", "2a 00 a0 00 00 00 00 00 01 00"}},
      {2, nullptr, 0, 2009, {"28 00 a0 00 00 00 00 00 01 00"}},
      {1, "READ dt=0xA0: fail data EIO", 0, 2023, {"28 00 a0 00 00 00 00 00 01 00"}},
      // A lamp the scanner refuses to switch on leaves the code of its sense (a cover open).
      {0, "SEND dt=0xA0: check 0x8002 key=3", 0, 2014,
       {"28 00 a0 00 00 00 00 00 01 00", "2a 00 a0 00 00 00 00 00 01 00", "03 00 00 00 16 00 00 00 00 00"}},
      {0, "SEND dt=0xA0: fail data EIO", 0, 2009, {"28 00 a0 00 00 00 00 00 01 00", "2a 00 a0 00 00 00 00 00 01 00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lamp);
    WithScanner([&](const DriverApi& api, int device, const ScopedDriverConfig&) {
      ASSERT_EQ(0, usbsim_set_value(device, "lamp", c.lamp));
      if (c.rule) {
        ASSERT_EQ(0, usbsim_rule(device, c.rule)) << usbsim_error();
      }
      tagScanParameter p = ScanParameterBuilder();
      EXPECT_EQ(c.result, api.SetScanParameter(&p));
      EXPECT_EQ(c.longStatus, api.LongStatus());
      if (c.longStatus == 2009) {
        EXPECT_EQ(164, api.ShortStatus());
      }
      EXPECT_EQ(c.blocks, SimCommandBlocks(device));
    });
  }
}

TEST(E2EScanParameter, RefusedParameterAndLoggedFields) {
  WithScanner([](const DriverApi& api, int, const ScopedDriverConfig& log) {
    tagScanParameter p = ScanParameterBuilder().mode(5, 8).ext(0x2A);
    EXPECT_EQ(0, api.SetScanParameter(&p));
    EXPECT_EQ(151, api.ShortStatus());
    EXPECT_EQ(2005, api.LongStatus());
    EXPECT_EQ(1, log.Count("Check Scan Parameter error = Unknown scan mode"));
    for (const char* line : {"AP.ScanParameter.Left = 0", "AP.ScanParameter.Width = 2550",
                             "AP.ScanParameter.ScanMode = 5", "AP.ScanParameter.XRes = 300",
                             "AP.ScanParameter.ExtScanParam = 0x2A", "AP.ScanParameter.ExtScanParam2 = 0x0"})
      EXPECT_EQ(1, log.Count(line)) << line;
    EXPECT_TRUE(log.Has("<= SetScanParameter ret=0"));
  });
}

TEST(E2EGammaTable, IllegalColourIsOnlyLogged) {
  WithScanner([](const DriverApi& api, int, const ScopedDriverConfig& log) {
    uint8_t table[256] = {};
    uint16_t table16[256] = {};
    EXPECT_EQ(1, api.SetGammaTable(table, 4, sizeof table));
    EXPECT_EQ(1, api.SetGamma16BitTable(table16, 20));
    EXPECT_EQ(1, log.Count("Illegal color =0x4"));
    EXPECT_EQ(1, log.Count("Illegal color =0x14"));
    EXPECT_EQ(1, api.SetGammaTable(table, 0, sizeof table));
    EXPECT_EQ(0, log.Count("Illegal color =0x0"));
  });
}

// Reads without a running job find nothing (zeros, no bytes, the unsupported-pipeline status), and
// a feeder job with no paper is refused after the paper check.
TEST(E2EScanJob, StartAndReadsFailWithoutPipeline) {
  WithScanner([](const DriverApi& api, int device, const ScopedDriverConfig& log) {
    tagScanParameter p = ScanParameterBuilder().method(1);
    ASSERT_EQ(1, api.SetScanParameter(&p));
    usbsim_log_clear(device);
    uint8_t buffer[64];
    memset(buffer, 0x55, sizeof buffer);
    EXPECT_EQ(0, api.ReadScan(nullptr, buffer, sizeof buffer));
    for (uint8_t b : buffer) ASSERT_EQ(0, b);
    EXPECT_EQ(2006, api.LongStatus());
    // The wrappers' request: 87 bytes with 8-byte pointers, 75 with 4-byte ones.
    EXPECT_EQ(1, log.Count(sizeof(void*) == 8 ? "ReadScanEx2: IOStatus2.dwSize=87"
                                              : "ReadScanEx2: IOStatus2.dwSize=75"));

    memset(buffer, 0x55, sizeof buffer);
    ReadScanExRecord record{buffer, sizeof buffer, 99, 99};
    EXPECT_EQ(0, api.ReadScanEx(&record));
    EXPECT_EQ(0u, record.dwBytes);
    EXPECT_EQ(0u, record.dwLines);
    for (uint8_t b : buffer) ASSERT_EQ(0, b);

    IOStatus2 request{};
    request.dwSize = sizeof request;
    request.pBuffer = buffer;
    request.dwBufferSize = sizeof buffer;
    request.dwReturnsize = 77;
    EXPECT_EQ(0, api.ReadScanEx2(&request));
    EXPECT_EQ(0u, request.dwReturnsize);

    EXPECT_EQ(1, api.StopScan());
    EXPECT_EQ(1, api.EndScanJob());
    api.DoCancel();
    EXPECT_EQ(0, usbsim_exchange_count(device));

    ASSERT_EQ(0, usbsim_set_value(device, "paper", 0));
    EXPECT_EQ(1, api.StartScanJob());
    EXPECT_EQ(0, api.StartScan());
    EXPECT_EQ(105, api.ShortStatus());
    EXPECT_EQ(2015, api.LongStatus());
    EXPECT_EQ(1, api.EndScanJob());
  });
}

// A pending error stays what it is: the read reports it, not the missing pipeline.
TEST(E2EScanJob, ReadKeepsAPendingError) {
  WithScanner([](const DriverApi& api, int device, const ScopedDriverConfig&) {
    ASSERT_EQ(0, usbsim_set_value(device, "lamp", 2));
    tagScanParameter p = ScanParameterBuilder();
    ASSERT_EQ(0, api.SetScanParameter(&p));
    uint8_t buffer[8];
    EXPECT_EQ(0, api.ReadScan(nullptr, buffer, sizeof buffer));
    EXPECT_EQ(2009, api.LongStatus());
  });
}

// Lines of 4 one-bit pixels have no whole byte: ReadScanEx reports 0 lines instead of dividing
// by zero.
TEST(E2EScanJob, ReadScanExWithLinesUnderAByte) {
  WithScanner([](const DriverApi& api, int, const ScopedDriverConfig&) {
    tagScanParameter p = ScanParameterBuilder().mode(0, 1).pixels(4).lines(10);
    api.SetScanParameter(&p);
    uint8_t buffer[16];
    ReadScanExRecord record{buffer, sizeof buffer, 99, 99};
    api.ReadScanEx(&record);
    EXPECT_EQ(0u, record.dwLines);
  });
}

}  // namespace
