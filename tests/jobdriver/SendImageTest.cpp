// Host image sending: the image block the item keeps for the job start (mode bits, geometry, size,
// big-endian), its refusals and log lines, the held bytes appended, discarded and kept; and the
// simulator's image processor on the bus: the block and bytes as the job start sends them, RESERVE
// UNIT(3), the image READs against the processor's documented transform (255 - b), the end of
// page with the page's values, READ 0x43, and what the processor refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DriverLog.h"
#include "JobSimScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"

namespace {

using Bytes = std::vector<uint8_t>;

SENDIMAGEINFORMATION_UNION ImageInfo(uint32_t mode, uint32_t width, uint32_t height, uint8_t bits) {
  SENDIMAGEINFORMATION_UNION info;
  memset(&info, 0, sizeof info);
  info.Version = 200;
  info.Size = sizeof info;
  info.ImageMode = mode;
  info.ImageWidth = width;
  info.ImageHeight = height;
  info.BitsPerPixel = bits;
  return info;
}

uint32_t BE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

class JobSendImage : public JobOpenDeviceTest {
 protected:
  int32_t Info(SENDIMAGEINFORMATION_UNION info) { return ZELKSendImageInfo(0, &handle, &info); }
  Bytes Held() const { return Bytes(item->pSendImageBuffer, item->pSendImageBuffer + item->dwSendImageSize); }
  ScopedDriverLog log{1};
};

TEST_F(JobSendImage, BlockOfAColourImage) {
  Open();
  ASSERT_EQ(0, Info(ImageInfo(4, 100, 10, 24)));
  EXPECT_EQ("00 00 64 24 00 00 00 80 00 00 00 64 00 00 00 0a 00 00 0b b8 " + HexText(Bytes(16, 0)),
            HexText(item->bSendImageInfo, 36));
  EXPECT_TRUE(log.Has("=> ZELKSendImageInfoHWProcess -------> HDevice = 1"));
  EXPECT_TRUE(log.Has("======= User Send Image Info version = 200 ======="));
  EXPECT_TRUE(log.Has("======= Union version = 200 ======="));
  EXPECT_TRUE(log.Has("AP.ImageInfo.Size         = 36"));
  EXPECT_TRUE(log.Has("<= ZELKSendImageInfoHWProcess ret=0"));
  EXPECT_TRUE(SimExchanges(device).empty());
}

// The mode bit of every mode and depth, the size in 32 bits, and the modes refused.
TEST_F(JobSendImage, ModeBitsAndRefusals) {
  Open();
  const struct {
    uint32_t mode;
    uint8_t bits;
    uint32_t modeBit;
  } cases[] = {
      {0, 1, 0x1}, {3, 1, 0x1},  {1, 1, 0x2},   {5, 1, 0x4},    {2, 4, 0x8},    {2, 8, 0x10}, {2, 16, 0x20},
      {2, 12, 0},  {4, 8, 0x40}, {4, 24, 0x80}, {4, 32, 0x100}, {4, 48, 0x200}, {4, 16, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << "/" << int(c.bits));
    ASSERT_EQ(0, Info(ImageInfo(c.mode, 1001, 7, c.bits)));
    EXPECT_EQ(c.modeBit, BE32(item->bSendImageInfo + 4));
    EXPECT_EQ(c.bits * 1001u / 8 * 7, BE32(item->bSendImageInfo + 16));
  }
  // A size past 32 bits is kept as its low 32 bits, as the scanner takes it.
  ASSERT_EQ(0, Info(ImageInfo(4, 100000, 100000, 48)));
  EXPECT_EQ(static_cast<uint32_t>(600000ull * 100000), BE32(item->bSendImageInfo + 16));

  const Bytes before(item->bSendImageInfo, item->bSendImageInfo + 36);
  EXPECT_EQ(kJobParameterError, Info(ImageInfo(6, 100, 10, 8)));
  EXPECT_TRUE(log.Has(" APParam.ImageMode 6 is not support."));
  SENDIMAGEINFORMATION_UNION old = ImageInfo(4, 100, 10, 24);
  old.Version = 100;
  EXPECT_EQ(kJobParameterError, Info(old));
  EXPECT_TRUE(log.Has("Not support version = 100"));
  EXPECT_TRUE(log.Has("<= ZELKSendImageInfoHWProcess ret=-2005"));
  EXPECT_EQ(before, Bytes(item->bSendImageInfo, item->bSendImageInfo + 36));
  EXPECT_EQ(kJobParameterError, ZELKSendImageInfo(0, &handle, nullptr));
  uint32_t unknown = 6;
  SENDIMAGEINFORMATION_UNION info = ImageInfo(4, 100, 10, 24);
  EXPECT_EQ(kJobNoScanner, ZELKSendImageInfo(0, &unknown, &info));
}

// Every call appends; size 0 changes nothing; ZELKStartSend discards; ZELKStopSend keeps.
TEST_F(JobSendImage, DataAppendsAndIsDiscarded) {
  Open();
  Bytes first(10), second(20);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(100 + i);
  ASSERT_EQ(0, ZELKStartSend(0, &handle));
  ASSERT_EQ(0, ZELKSendImageData(0, &handle, first.data(), 10));
  ASSERT_EQ(0, ZELKSendImageData(0, &handle, second.data(), 20));
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(both, Held());
  EXPECT_TRUE(log.Has("  size = 20"));
  ASSERT_EQ(0, ZELKSendImageData(0, &handle, nullptr, 0));
  EXPECT_EQ(both, Held());
  ASSERT_EQ(0, ZELKStopSend(0, &handle));
  EXPECT_EQ(both, Held());
  EXPECT_EQ(kJobParameterError, ZELKSendImageData(0, &handle, nullptr, 5));
  EXPECT_EQ(both, Held());
  ASSERT_EQ(0, ZELKStartSend(0, &handle));
  EXPECT_EQ(nullptr, item->pSendImageBuffer);
  EXPECT_EQ(0u, item->dwSendImageSize);
  ASSERT_EQ(0, ZELKSendImageData(0, &handle, second.data(), 20));
  EXPECT_EQ(second, Held());
  EXPECT_TRUE(SimExchanges(device).empty());
  // The item frees what it still holds when it goes (checked by the sanitizer).
}

// A total past 32 bits is refused and the held bytes stay as they were (the total is made large
// by hand; the refusal comes before any copy).
TEST_F(JobSendImage, TotalPast32BitsRefused) {
  Open();
  Bytes data(16, 0xAB);
  ASSERT_EQ(0, ZELKSendImageData(0, &handle, data.data(), 16));
  uint8_t* const held = item->pSendImageBuffer;
  item->dwSendImageSize = 0xFFFFFFF8u;
  EXPECT_EQ(kJobParameterError, ZELKSendImageData(0, &handle, data.data(), 8));
  EXPECT_EQ(held, item->pSendImageBuffer);
  EXPECT_EQ(0xFFFFFFF8u, item->dwSendImageSize);
  item->dwSendImageSize = 16;
  EXPECT_EQ(Bytes(16, 0xAB), Held());
}

TEST_F(JobSendImage, UnknownHandleAndBusyDevice) {
  Open();
  uint32_t unknown = 8;
  uint8_t b = 0;
  EXPECT_EQ(kJobNoScanner, ZELKStartSend(0, &unknown));
  EXPECT_EQ(kJobNoScanner, ZELKSendImageData(0, &unknown, &b, 1));
  EXPECT_EQ(kJobNoScanner, ZELKStopSend(0, nullptr));
  item->DeviceInformation.blDeviceBusy = 1;
  EXPECT_EQ(kJobScannerBusy, ZELKSendImageData(0, &handle, &b, 1));
  item->DeviceInformation.blDeviceBusy = 0;
  EXPECT_EQ(nullptr, item->pSendImageBuffer);
  EXPECT_TRUE(log.Has("=> ZELKStartSend -------> HDevice = 8"));
  EXPECT_TRUE(log.Has("<= ZELKStopSend ret=-2019"));
}

// The simulator's image processor, driven on the bus as the job start and the I/O thread will:
// the item's block (SEND 0x9A, its length from its byte 3) and bytes (SEND 0x00), RESERVE UNIT(3),
// image READs of 4096 bytes until the end of page, RELEASE UNIT(3), READ 0x43.
TEST_F(JobSendImage, ImageProcessorOnTheBus) {
  Open();
  const uint32_t width = 100, height = 30, size = width * 3 * height;
  Bytes image(size);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  ASSERT_EQ(0, Info(ImageInfo(4, width, height, 24)));
  ASSERT_EQ(0, ZELKSendImageData(0, &handle, image.data(), size));
  IoObject* io = item->pIo;
  ASSERT_TRUE(io->Send(item->bSendImageInfo, item->bSendImageInfo[3], 0x9A));
  ASSERT_TRUE(io->Send(item->pSendImageBuffer, item->dwSendImageSize, 0x00));
  Bytes kept(36);
  ASSERT_EQ(36, usbsim_get_bytes(device, "hostimage.info", kept.data(), 36));
  EXPECT_EQ(Bytes(item->bSendImageInfo, item->bSendImageInfo + 36), kept);
  kept.assign(size, 0);
  ASSERT_EQ(static_cast<int>(size),
            usbsim_get_bytes(device, "hostimage.image", kept.data(), static_cast<int>(size)));
  EXPECT_EQ(image, kept);

  ASSERT_TRUE(io->ReserveUnit(3));
  Bytes received;
  Bytes block(4096);
  for (int reads = 0; reads < 10; ++reads) {
    uint32_t n = 0;
    const bool ok = io->ReadImage(item, block.data(), nullptr, 4096, 0, &n);
    if (ok) {
      received.insert(received.end(), block.begin(), block.end());
      continue;
    }
    ASSERT_EQ(kJobEndOfPage, io->GetLongStatus());
    const uint32_t valid = io->GetEOPSize();
    received.insert(received.end(), block.begin(), block.begin() + valid);
    EXPECT_EQ(HexText(Bytes(4096 - valid, 0)), HexText(block.data() + valid, 4096 - valid));
    break;
  }
  Bytes processed(size);
  for (size_t i = 0; i < size; ++i) processed[i] = static_cast<uint8_t>(255 - image[i]);
  EXPECT_EQ(processed, received);
  const IoImageInformation page = io->GetImageInformation();
  EXPECT_EQ(width, page.Width);
  EXPECT_EQ(height, page.Height);
  EXPECT_EQ(size, page.ImageSize);
  EXPECT_EQ(width * 3, page.BytesPerLine);
  EXPECT_EQ(0x80u, page.ScanMode);

  ASSERT_TRUE(io->ReleaseUnit(3));
  Bytes result(36, 0xCC);
  ASSERT_TRUE(io->Read(result.data(), 36, 0x43));
  EXPECT_EQ(HexText(Bytes{0x12, 0x34}), HexText(result.data(), 2));
  EXPECT_EQ(width, BE32(&result[4]));
  EXPECT_EQ(height, BE32(&result[8]));
  EXPECT_EQ(size, BE32(&result[12]));
  EXPECT_EQ(0, result[16] | result[17]);
  EXPECT_EQ(width * 3, BE32(&result[18]));
  EXPECT_EQ(0x80u, BE32(&result[22]));
  EXPECT_EQ(0, usbsim_violations(device));
}

// A processed image of an exact number of READs ends with a READ of no valid bytes.
TEST_F(JobSendImage, ImageProcessorExactBlocks) {
  Open();
  Bytes image(8192, 0x10);
  ASSERT_EQ(0, Info(ImageInfo(2, 1024, 8, 8)));
  IoObject* io = item->pIo;
  ASSERT_TRUE(io->Send(item->bSendImageInfo, 36, 0x9A));
  ASSERT_TRUE(io->Send(image.data(), 8192, 0x00));
  ASSERT_TRUE(io->ReserveUnit(3));
  Bytes block(4096);
  uint32_t n = 0;
  ASSERT_TRUE(io->ReadImage(item, block.data(), nullptr, 4096, 0, &n));
  EXPECT_EQ(Bytes(4096, 0xEF), block);
  ASSERT_TRUE(io->ReadImage(item, block.data(), nullptr, 4096, 0, &n));
  EXPECT_FALSE(io->ReadImage(item, block.data(), nullptr, 4096, 0, &n));
  EXPECT_EQ(kJobEndOfPage, io->GetLongStatus());
  EXPECT_EQ(0u, io->GetEOPSize());
  EXPECT_EQ(0x10u, io->GetImageInformation().ScanMode);
}

// What the processor refuses: image bytes without a block before them, a block with another head,
// RESERVE UNIT(3) with no image held; and the service records with a wrong head.
TEST_F(JobSendImage, ImageProcessorAndRecordRefusals) {
  Open();
  IoObject* io = item->pIo;
  Bytes image(10, 1);
  EXPECT_FALSE(io->ReserveUnit(3));
  EXPECT_FALSE(io->Send(image.data(), 10, 0x00));
  Bytes block(36, 0);
  block[2] = 100;
  block[3] = 35;
  EXPECT_FALSE(io->Send(block.data(), 36, 0x9A));
  EXPECT_EQ(kJobParameterError, io->GetLongStatus());
  EXPECT_FALSE(io->Send(image.data(), 10, 0x00));  // the refused block does not count
  const struct {
    uint8_t type;
    Bytes record;
  } bad[] = {
      {0xE0, Bytes{0, 0, 1, 19}},
      {0xE1, Bytes{0, 0, 1, 6, 0}},
      {0x93, Bytes{1, 0, 1, 20}},
      {0x8C, Bytes{0, 0, 1, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(int(b.type));
    Bytes record = b.record;
    if (b.type != 0xE1) record.resize(20, 0);
    EXPECT_FALSE(io->Send(record.data(), static_cast<uint32_t>(record.size()), b.type));
    EXPECT_EQ(kJobParameterError, io->GetLongStatus());
  }
  EXPECT_TRUE(io->ReserveUnit(0));  // other units are untouched
  EXPECT_EQ(0, usbsim_violations(device));
}

}  // namespace
