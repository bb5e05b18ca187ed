// The NVM image between wire and host order, its bounded field log, and the gamma-table set.
#include <gtest/gtest.h>

#include <cstring>

#include "RecordBuilders.h"
#include "TempDir.h"
#include "ZelkRecords.h"
#include "dbg.h"

namespace {

// Values are chosen so that a wrong offset, width or sign shows: the counters differ from each
// other, -12 needs sign handling, and the single bytes 44 and 45 hold different numbers. The texts
// at 46 and 102 fill their fields with no zero at the end.
NvmWireBuilder SampleWire() {
  NvmWireBuilder w;
  w.be(0, 0x01020304, 4).be(4, 5, 4).be(8, 6, 4).be(12, 7, 4);
  w.be(16, static_cast<uint16_t>(-12), 2).be(26, 0x7FFF, 2);
  w.be(28, 12, 2).be(30, 31, 2).be(32, 2015, 2).be(40, 1000, 2).be(42, 999, 2);
  w.bytes[44] = 3;
  w.bytes[45] = 4;
  w.text(46, "SN-0123456789-ABCDEFGHIJ", 24);  // fills all 24 bytes
  w.be(70, 15, 2);
  w.bytes[72] = 1;
  w.be(73, 0xA1B2C3D4, 4).be(77, 77, 4).be(81, 81, 4);
  w.text(86, "identify", 16).text(102, "FORMALNAME-16CHR", 16);
  w.bytes[118] = 9;
  w.be(122, 240, 2);
  w.bytes[124] = 0xAA;
  w.bytes[127] = 0xBB;
  return w;
}

TEST(NvmRecord, WireToHostFieldByField) {
  NVMDATA n;
  NvmFromWire(SampleWire().bytes.data(), &n);
  // The unary plus turns the field into a plain value, so EXPECT_EQ binds to a temporary and not
  // to a member that may be unaligned.
  EXPECT_EQ(0x01020304u, +n.PadScanCount);
  EXPECT_EQ(7u, +n.FlatbedScanCount);
  EXPECT_EQ(-12, +n.LeadingEdgeFletbed);
  EXPECT_EQ(0x7FFF, +n.SideEdgeADFRearPage);
  EXPECT_EQ(2015, +n.BornYear);
  EXPECT_EQ(999, +n.HorizontalMagnification);
  EXPECT_EQ(3, +n.CCDType);
  // The serial number has no terminating zero, so a string comparison would run on into the next
  // field.
  EXPECT_EQ(0, memcmp(n.SN, "SN-0123456789-ABCDEFGHIJ", 24));
  EXPECT_EQ(15, +n.PowerSavingTime);
  EXPECT_EQ(0xA1B2C3D4u, +n.RollerCount);  // the unaligned counter
  EXPECT_EQ(81u, +n.JamCount);
  EXPECT_EQ(0, memcmp(n.FormalName, "FORMALNAME-16CHR", 16));
  EXPECT_EQ(240, +n.PowerOffTime);
  EXPECT_EQ(0xAA, n.Reserved[0]);
  EXPECT_EQ(0xBB, n.Reserved[3]);
}

TEST(NvmRecord, RoundTripsTheWireBytes) {
  auto wire = SampleWire().bytes;
  NVMDATA n;
  NvmFromWire(wire.data(), &n);
  uint8_t back[128];
  NvmToWire(n, back);
  // This shows only that the two conversions undo each other; a field misplaced in both would
  // pass, which is why the test above checks the fields by name.
  EXPECT_EQ(0, memcmp(wire.data(), back, 128));
  // The caller's record is left as it was.
  NVMDATA copy = n;
  NvmToWire(n, back);
  EXPECT_EQ(0, memcmp(&copy, &n, sizeof n));
}

TEST(NvmRecord, FieldLogStopsAtTheFieldLength) {
  TempDir dir;
  WriteFileText(dir.file("Debug.conf"), "DebugLevel 1\nBufferedLog 0\n");
  // Ends any log still open from an earlier test before the settings in the temporary directory
  // are taken up.
  TerminateDbg();
  InitializeDbgFrom(dir.file("Debug.conf").c_str(), dir.slash().c_str());
  NVMDATA n;
  NvmFromWire(SampleWire().bytes.data(), &n);
  LogNvmFields("NVMData", n, true);
  LogNvmFields("NewNVMData", n, false);
  TerminateDbg();
  // The debug level is a global, so it is put back to 0 to keep later tests from logging.
  gdwDebugLevel = 0;
  std::string log = ReadFileText(dir.file("ZELKDrv.txt"));
  // The line end directly after the sixteenth character is the proof of the limit. Without it the
  // text would run on into byte 118, which holds 9.
  EXPECT_NE(std::string::npos, log.find("NVMData.FormalName = FORMALNAME-16CHR\r\n"));
  EXPECT_NE(std::string::npos, log.find("NVMData.SN = SN-0123456789-ABCDEFGHIJ\r\n"));
  EXPECT_NE(std::string::npos, log.find("NVMData.PadScanCount = 16909060\r\n"));
  EXPECT_NE(std::string::npos, log.find("NVMData.ScanSpeed = 4\r\n"));
  EXPECT_EQ(std::string::npos, log.find("NewNVMData.ScanSpeed"));
  EXPECT_NE(std::string::npos, log.find("NewNVMData.LeadingEdgeFletbed = -12\r\n"));
}

TEST(InquiryRecord, BuilderBytesLandOnTheNamedFields) {
  InquiryBuilder b;
  b.vendor("ACME").resolutions(150, 300, 600, 1200).granule(3, 32).modelCode(0x81).deviceJpeg(true);
  ZELK_InquiryData inq;
  static_assert(sizeof inq == sizeof b.bytes, "");
  memcpy(&inq, b.data(), sizeof inq);
  EXPECT_EQ(0, memcmp(inq.szVendor, "ACME    ", 8));
  // The additional length counts the bytes after itself, and it is the fifth byte of the inquiry
  // data, so 160 + 5 gives the total of 165.
  EXPECT_EQ(165, inq.bAdditionalLength + 5);
  EXPECT_EQ(0x20, inq.bResolutionFlags & 0x20);
  // Resolutions are big-endian pairs: 1200 is 0x04B0, stored as 04 and B0.
  EXPECT_EQ(1200, (inq.bResolutions[6] << 8) | inq.bResolutions[7]);
  EXPECT_EQ(32, inq.bPixelBoundary[3]);
  EXPECT_EQ(0x81, inq.bModelCode);
  EXPECT_EQ(0x08, inq.bCompression & 0x08);
}

TEST(GammaTables, IdentityInAllEight) {
  // The fill keeps identity tables left by another test from passing as the result of this call.
  memset(bGammaTable, 0x55, sizeof bGammaTable);
  SetIdentityGammaTables();
  for (uint32_t t = 0; t < kGammaTableCount; ++t)
    for (uint32_t i = 0; i < kGammaTableSize; ++i) ASSERT_EQ(i, bGammaTable[t][i]);
}

}  // namespace
