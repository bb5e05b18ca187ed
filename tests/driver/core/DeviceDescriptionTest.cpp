// The device table and device names: parsing a name, matching a found device, the readable forms,
// the names written for the host, and the rows each build's table holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CDeviceDescription.h"
#include "ModelCatalogue.h"
#include "TestProfile.h"

namespace {

// Zeroing the whole record first makes each field a test does not set read as an empty text or a
// zero id, so the expectations below depend only on the values passed in.
ZelkDrvDeviceInformation Record(uint32_t kind, const char* serial = "") {
  ZelkDrvDeviceInformation r;
  memset(&r, 0, sizeof r);
  r.dwBusType = kind;
  snprintf(r.szSerialNumber, sizeof r.szSerialNumber, "%s", serial);
  return r;
}

ZelkDrvDeviceInformation UsbRecord(uint16_t vendorId, uint16_t productId, const char* serial = "") {
  ZelkDrvDeviceInformation r = Record(kZelkBusUsb, serial);
  r.Address.Usb.wVendorId = vendorId;
  r.Address.Usb.wProductId = productId;
  return r;
}

ZelkDrvDeviceInformation TextRecord(uint32_t kind, const char* a, const char* b, const char* vendor = "") {
  ZelkDrvDeviceInformation r = Record(kind);
  snprintf(r.Address.Text.szTextA, sizeof r.Address.Text.szTextA, "%s", a);
  snprintf(r.Address.Text.szTextB, sizeof r.Address.Text.szTextB, "%s", b);
  snprintf(r.szVendor, sizeof r.szVendor, "%s", vendor);
  return r;
}

std::string Description(const CDeviceDescription& d) {
  char text[256];
  d.GetDescriptionString(text, sizeof text);
  return text;
}

std::string Name(const ZelkDrvDeviceInformation& r) {
  char name[kDeviceNameSize];
  // The buffer starts full of 0x5A, so FillDeviceName has to write the terminating zero itself;
  // with a zeroed buffer a name left without one would still compare equal.
  memset(name, 0x5A, sizeof name);
  CDeviceDescription::FillDeviceName(&r, name);
  return name;
}

// The prefix is taken in either case, and ids follow their C notation: 6699 is 0x1A2B, 010 is
// octal 8, 4660 is 0x1234. Where the filter sits depends on the bus: the fourth field for usb and
// scsi, the sixth for tcpip and dualusb, the fifth for virtual, whose second field is skipped. The
// prefix firewire is not known to the parser and gives kZelkBusNone.
TEST(DeviceName, ParsesEveryBusKind) {
  const struct {
    const char* name;
    uint32_t kind;
    const char* description;
    const char* filter;
  } cases[] = {
      {"usb:0x1A2B:0x0C0D:SER1", kZelkBusUsb, "USB 1A2B:0C0D", "SER1"},
      {"USB:0X1a2b:0X0c0d", kZelkBusUsb, "USB 1A2B:0C0D", ""},
      {"usb:6699:010", kZelkBusUsb, "USB 1A2B:0008", ""},  // decimal and octal ids
      {"USB:4660:22136", kZelkBusUsb, "USB 1234:5678", ""},
      {"scsi:host0:disk:S", kZelkBusScsi, "SCSI host0 disk", "S"},
      {"tcpip:10.0.0.1:8080:MAKER:MODEL:SN", kZelkBusTcpIp, "TCPIP MAKER MODEL", "SN"},
      {"dualusb:0x1:0x2:0x3:0x4:F", kZelkBusDualUsb, "Dual USB 0001:0002+0003:0004", "F"},
      {"Virtual::A:B:C", kZelkBusVirtual, "Virtual A", "C"},
      {"firewire:a:b", kZelkBusNone, "None", ""},
      {"", kZelkBusNone, "None", ""},
      {"usb", kZelkBusUsb, "USB 0000:0000", ""},  // missing fields stay empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDeviceDescription d(c.name);
    EXPECT_EQ(c.kind, d.dwBusType);
    EXPECT_EQ(c.description, Description(d));
    EXPECT_STREQ(c.filter, d.szFilter);
    // A parsed name says which device is wanted, not which class drives it, so the class name
    // stays "?" and the factory null; those two come with the rows of the device table.
    EXPECT_STREQ("?", d.szClassName);
    EXPECT_TRUE(d.pfnCreate == nullptr);
  }
}

// Each copy is cut to its field; at most 16 fields and 255 characters of a name are looked at.
TEST(DeviceName, CutsOverlongFields) {
  // The sources are longer than the fields on purpose: 20 letters leave 7 in text A and 200 leave
  // 119 in text B, one place in each field going to the terminating zero.
  const std::string a(20, 'A'), b(200, 'B'), f(200, 'F');
  CDeviceDescription scsi(("scsi:" + a + ":" + b).c_str());
  EXPECT_EQ(std::string(7, 'A'), scsi.Address.Text.szTextA);
  EXPECT_EQ(std::string(119, 'B'), scsi.Address.Text.szTextB);
  CDeviceDescription usb(("usb:1:2:" + f).c_str());
  EXPECT_EQ(std::string(127, 'F'), usb.szFilter);
  // This name breaks both limits, with 100 fields in 295 characters. The first fields must survive
  // that, and since the one after "virtual" is skipped, "2" becomes text A, "3" text B and "4" the
  // filter.
  std::string many = "virtual";
  for (int i = 1; i < 100; ++i) many += ":" + std::to_string(i);
  CDeviceDescription v(many.c_str());
  EXPECT_STREQ("2", v.Address.Text.szTextA);
  EXPECT_STREQ("3", v.Address.Text.szTextB);
  EXPECT_STREQ("4", v.szFilter);
  // Characters after the 255th are not part of the name: the filter ends there.
  const std::string longName = "usb:1:2:" + std::string(247, 'x') + "YYYY";
  CDeviceDescription cut(longName.c_str());
  EXPECT_EQ(std::string(127, 'x'), cut.szFilter);
}

TEST(DeviceName, FillDeviceNameWritesEveryForm) {
  ZelkDrvDeviceInformation tcp = Record(kZelkBusTcpIp, "S9");
  tcp.Address.TcpIp.dwAddress = 0xC0A80102;
  tcp.Address.TcpIp.wPort = 9100;
  snprintf(tcp.szVendor, sizeof tcp.szVendor, "MAKER");
  snprintf(tcp.szProduct, sizeof tcp.szProduct, "MODEL");
  ZelkDrvDeviceInformation dual = Record(kZelkBusDualUsb);
  const uint16_t ids[4] = {0xA, 0xB, 0xC, 0xD};
  memcpy(dual.Address.wDualUsbIds, ids, sizeof ids);
  const struct {
    ZelkDrvDeviceInformation record;
    const char* name;
  } cases[] = {
      {UsbRecord(0xf5a0, 0x1b, "SER1"), "usb:0xF5A0:0x001B:SER1"},
      {UsbRecord(0xf5a0, 0x1b), "usb:0xF5A0:0x001B"},
      {TextRecord(kZelkBusScsi, "h", "d"), "scsi:h:d"},
      {TextRecord(kZelkBusFirewire, "h", "d"), "scsi:h:d"},
      {tcp, "tcpip:192.168.1.2:9100:MAKER:MODEL:S9"},
      {Record(kZelkBusTcpIp), "tcpip:0.0.0.0:0::"},
      {dual, "dualusb:0x000A:0x000B:0x000C:0x000D"},
      {TextRecord(kZelkBusVirtual, "A", "B"), "virtual::A:B"},
      {Record(7, "SER"), "???"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, Name(c.record));
  // A name longer than the field is cut, and the field keeps its terminating zero.
  ZelkDrvDeviceInformation full = Record(kZelkBusScsi);
  // These fields hold no terminating zero, so each copy must stop at the field's size. The lengths
  // below add up to 5 + 8 + 1 + 120 + 1 + 120 = 255, the last 120 being what still fits of the
  // serial.
  memset(full.Address.Text.szTextA, 'a', sizeof full.Address.Text.szTextA);
  memset(full.Address.Text.szTextB, 'b', sizeof full.Address.Text.szTextB);
  memset(full.szSerialNumber, 's', sizeof full.szSerialNumber);
  const std::string cut = Name(full);
  EXPECT_EQ(255u, cut.size());
  EXPECT_EQ("scsi:" + std::string(8, 'a') + ":" + std::string(120, 'b') + ":" + std::string(120, 's'), cut);
}

// The name reported for a device selects that device again.
TEST(DeviceName, ReportedNameSelectsTheDevice) {
  const ZelkDrvDeviceInformation r = UsbRecord(0x1234, 0x5678, "XA123");
  char name[kDeviceNameSize];
  CDeviceDescription::FillDeviceName(&r, name);
  EXPECT_TRUE(CDeviceDescription(name).CheckMatch(&r));
}

TEST(DeviceMatch, FollowsTheRecordsBusKind) {
  // The record's kind, not the name's, picks the comparison: that is why virtual::maker:m selects
  // a TCP/IP record, its text A being held against the vendor. For TCP/IP an empty text A accepts
  // any vendor. SCSI and Firewire records match on either text, a Virtual record on text A only.
  const struct {
    const char* name;
    ZelkDrvDeviceInformation record;
    bool match;
  } cases[] = {
      {"usb:0x1:0x2", UsbRecord(1, 2), true},
      {"usb:0x1:0x2", UsbRecord(1, 3), false},
      {"usb:0x1:0x2:", UsbRecord(1, 2, "ANY"), true},  // no filter: every serial
      {"usb:0x1:0x2:X", UsbRecord(1, 2, "X"), true},
      {"usb:0x1:0x2:X", UsbRecord(1, 2, ""), true},  // no serial: passes any filter
      {"usb:0x1:0x2:X", UsbRecord(1, 2, "Y"), false},
      {"usb:0x1:0x2:XA123B", UsbRecord(1, 2, "A12"), true},  // the serial occurs within the filter
      {"scsi:1:2", UsbRecord(1, 2), false},
      {"scsi:HOST:x", TextRecord(kZelkBusScsi, "host", "y"), true},      // text A, any case
      {"scsi:x:DISK", TextRecord(kZelkBusFirewire, "y", "disk"), true},  // or text B
      {"scsi:x:y", TextRecord(kZelkBusScsi, "a", "b"), false},
      {"usb:1:2", TextRecord(kZelkBusScsi, "a", "b"), false},
      {"tcpip:0.0.0.0:0:maker:m", TextRecord(kZelkBusTcpIp, "", "", "MAKER"), true},
      {"tcpip:0.0.0.0:0::", TextRecord(kZelkBusTcpIp, "", "", "ANY"), true},
      {"virtual::maker:m", TextRecord(kZelkBusTcpIp, "", "", "MAKER"), true},
      {"tcpip:0.0.0.0:0:other:m", TextRecord(kZelkBusTcpIp, "", "", "MAKER"), false},
      {"virtual::a:b", TextRecord(kZelkBusVirtual, "A", "x"), true},
      {"virtual::a:b", TextRecord(kZelkBusVirtual, "b", "a"), false},
      {"dualusb:1:2:3:4", Record(kZelkBusDualUsb), false},
      {"usb:0:0", Record(kZelkBusNone), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.match, CDeviceDescription(c.name).CheckMatch(&c.record));
  }
  // None of the helpers fills the four dual-USB ids, so this record is built by hand. The second
  // name differs in the last id alone and must fail.
  ZelkDrvDeviceInformation dual = Record(kZelkBusDualUsb);
  const uint16_t ids[4] = {1, 2, 3, 4};
  memcpy(dual.Address.wDualUsbIds, ids, sizeof ids);
  EXPECT_TRUE(CDeviceDescription("dualusb:1:2:3:4").CheckMatch(&dual));
  EXPECT_FALSE(CDeviceDescription("dualusb:1:2:3:5").CheckMatch(&dual));
  EXPECT_FALSE(CDeviceDescription("usb:1:2").CheckMatch(nullptr));
}

// A text that fills its whole field (no terminating zero) is compared within the field only.
TEST(DeviceMatch, FullTextFieldsStayInTheirField) {
  ZelkDrvDeviceInformation r = Record(kZelkBusVirtual);
  memset(r.Address.Text.szTextA, 'a', sizeof r.Address.Text.szTextA);
  memset(r.Address.Text.szTextB, 'b', sizeof r.Address.Text.szTextB);
  memset(r.szSerialNumber, 's', sizeof r.szSerialNumber);
  // The name holds seven letters and the record eight, so they differ at the eighth place, where
  // the description has its terminating zero.
  EXPECT_FALSE(CDeviceDescription("virtual::aaaaaaa:x").CheckMatch(&r));
  CDeviceDescription wide(kZelkBusVirtual, "C", nullptr, "x", "y");
  // A parsed name keeps at most seven letters of text A, so the full eight are written straight
  // into the field; both sides then lack a terminating zero and must compare equal after eight
  // characters.
  memset(wide.Address.Text.szTextA, 'a', sizeof wide.Address.Text.szTextA);
  EXPECT_TRUE(wide.CheckMatch(&r));
}

// This overload compares two descriptions, as when a table row is tested against a parsed name.
// For USB the ids decide; a TCP/IP row with empty texts accepts "x" and "y".
TEST(DeviceMatch, SecondFormTestsTheOtherDescriptionsAddress) {
  CDeviceDescription row(kZelkBusUsb, "CDarul", nullptr, 0x10, 0x20);
  EXPECT_TRUE(row.CheckMatch(CDeviceDescription("usb:0x10:0x20")));
  EXPECT_FALSE(row.CheckMatch(CDeviceDescription("usb:0x10:0x21")));
  CDeviceDescription tcp(kZelkBusTcpIp, "CFisas", nullptr, "", "");
  EXPECT_TRUE(tcp.CheckMatch(CDeviceDescription(kZelkBusTcpIp, nullptr, nullptr, "x", "y")));
}

TEST(DeviceDescription, ConstructorsAndReadableForms) {
  const uint16_t ids[4] = {1, 2, 3, 0xFFFF};
  const struct {
    CDeviceDescription d;
    const char* text;
    const char* className;
  } cases[] = {
      {CDeviceDescription(), "None", "?"},
      {CDeviceDescription(kZelkBusUsb, "CDarul", nullptr, 0xF5A0, 0x101), "USB F5A0:0101", "CDarul"},
      {CDeviceDescription(kZelkBusUsb, "", nullptr, 1, 2), "USB 0001:0002", "?"},
      {CDeviceDescription(kZelkBusDualUsb, "C", nullptr, ids), "Dual USB 0001:0002+0003:FFFF", "C"},
      {CDeviceDescription(kZelkBusScsi, "C", nullptr, "a", "b"), "SCSI a b", "C"},
      {CDeviceDescription(kZelkBusFirewire, "C", nullptr, "a", "b"), "Firewire a b", "C"},
      {CDeviceDescription(kZelkBusTcpIp, "C", nullptr, "a", "b"), "TCPIP a b", "C"},
      {CDeviceDescription(kZelkBusVirtual, "C", nullptr, "a", "b"), "Virtual a", "C"},
      {CDeviceDescription(99, "C", nullptr, "a", "b"), "???", "C"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, Description(c.d));
    EXPECT_STREQ(c.className, c.d.szClassName);
  }
  // Six bytes hold five characters and the terminating zero, so USB F5A0:0101 is cut to USB F.
  char tiny[6];
  cases[1].d.GetDescriptionString(tiny, sizeof tiny);
  EXPECT_STREQ("USB F", tiny);
}

// Every family build's table: its rows with the class's factory and the build's ids, then the
// terminator; the TCP/IP row of MuxixN_x64 has empty texts.
TEST(DeviceTable, FollowsEachBuildsRows) {
  for (size_t i = 0; i < kAllBuildProfileCount; ++i) {
    const ZelkBuildProfile& p = kAllBuildProfiles[i];
    if (p.kind != kZelkKind_family) continue;
    SCOPED_TRACE(p.name);
    // The guard has to be in place before the table is fetched, because the table depends on the
    // current profile. It ends with each turn of the loop, so one build's profile does not carry
    // over into the next.
    ScopedBuildProfile guard(&p);
    const CDeviceDescription* table = GetDeviceConfigurationArray();
    for (uint32_t r = 0; r < p.deviceCount; ++r) {
      EXPECT_EQ(static_cast<uint32_t>(p.devices[r].busKind), table[r].dwBusType);
      EXPECT_STREQ(p.devices[r].modelClass, table[r].szClassName);
      const ModelFactory factory = table[r].pfnCreate;  // a packed field: read it by value
      EXPECT_EQ(FindModelFactory(p.devices[r].modelClass), factory);
      // Needed beside the comparison above, which would also hold if both sides were null for a
      // class without a factory.
      EXPECT_NE(nullptr, factory);
      if (p.devices[r].busKind == kZelkBusUsb) {
        EXPECT_EQ(p.devices[r].vendorId, table[r].Address.Usb.wVendorId);
        EXPECT_EQ(p.devices[r].productId, table[r].Address.Usb.wProductId);
      } else {
        EXPECT_STREQ("", table[r].Address.Text.szTextA);
        EXPECT_STREQ("", table[r].Address.Text.szTextB);
      }
    }
    EXPECT_EQ(static_cast<uint32_t>(kZelkBusNone), table[p.deviceCount].dwBusType);
  }
  const ZelkBuildProfile* muxix = FindBuildProfile("MuxixN_x64-0.9.2015.326");
  ScopedBuildProfile guard(muxix);
  EXPECT_EQ(static_cast<uint32_t>(kZelkBusTcpIp), GetDeviceConfigurationArray()[1].dwBusType);
  // Its TCP/IP row would take any TCP/IP device.
  const ZelkDrvDeviceInformation anyTcp = TextRecord(kZelkBusTcpIp, "", "", "ANY");
  EXPECT_TRUE(MatchDefaultDeviceArray(&anyTcp));
}

}  // namespace
