// The fixture of the device-service tests.
#include "DeviceServices.h"

#include <cstdio>

const char kRequestSense[] = "03 00 00 00 16 00 00 00 00 00";
const char kFailingOutcome[] = "status 2 sense key=3 asc=0x80 ascq=0x04";

void DeviceServicesTest::SetUp() {
  usbsim_reset();
  device = AddSimScanner("XA123");
  io = std::make_unique<RecordingEndorserIo>();
  // A failed assertion returns from SetUp at once, so the globals below are set only for an opened
  // bus object.
  ASSERT_TRUE(io->Open());
  pIo = io.get();
  UseModel({});
  ClearStatusWords();
  bEndorserStatus = 0;
  memset(EndorserInquiryData, 0, sizeof EndorserInquiryData);
  SetZelkLocalTimeSource(FixedServicesClock);
  // Cleared last, so that exchange 0 in Sent is the first one after the setup.
  usbsim_log_clear(device);
}

// The global pointers are cleared before the objects behind them are destroyed.
void DeviceServicesTest::TearDown() {
  SetZelkLocalTimeSource(nullptr);
  bEndorserStatus = 0;
  memset(EndorserInquiryData, 0, sizeof EndorserInquiryData);
  ClearStatusWords();
  pIo = nullptr;
  pScanner = nullptr;
  io.reset();
  model.reset();
  usbsim_reset();
}

void DeviceServicesTest::UseModel(std::vector<Device_Features> features) {
  // Assigning the new model destroys the old one, so the global must not point to it meanwhile.
  pScanner = nullptr;
  model = std::make_unique<TestModel>(std::move(features));
  pScanner = model.get();
}

void DeviceServicesTest::AttachEndorser(uint8_t byte42) {
  bEndorserStatus = 1;
  EndorserInquiryData[42] = byte42;
}

std::vector<uint8_t> DeviceServicesTest::Item(const char* name) const {
  // The call without a buffer only asks for the length, and the second fills the vector. A
  // negative length gives an empty result.
  const int length = usbsim_get_bytes(device, name, nullptr, 0);
  if (length < 0) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  usbsim_get_bytes(device, name, bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

// An index past the last exchange gives the same empty vector as an exchange that sent no data.
std::vector<uint8_t> DeviceServicesTest::Sent(size_t index) const {
  std::vector<SimRecord> records = SimExchanges(device);
  return index < records.size() ? records[index].dataOut : std::vector<uint8_t>();
}

void DeviceServicesTest::ExpectBusFailure() const {
  // Without this check, two zero status words would pass as a matching failure.
  EXPECT_NE(0u, io->dwLongStatus);
  EXPECT_EQ(static_cast<int32_t>(io->dwLongStatus), dwStatusLong);
  EXPECT_EQ(io->GetStatus(), dwStatus);
}

namespace {

// Qualifier and length are stored high byte first, and only the low 24 bits of length fit.
// Operation 0x28 with type 0x80, qualifier 0x0102 and length 0x012345 gives the bytes 28 00 80 00
// 01 02 01 23 45 00.
std::string Block(uint8_t op, uint8_t dataType, uint16_t qualifier, uint32_t length) {
  const uint8_t b[10] = {op,
                         0,
                         dataType,
                         0,
                         static_cast<uint8_t>(qualifier >> 8),
                         static_cast<uint8_t>(qualifier),
                         static_cast<uint8_t>(length >> 16),
                         static_cast<uint8_t>(length >> 8),
                         static_cast<uint8_t>(length),
                         0};
  return HexText(b, sizeof b);
}

}  // namespace

std::string ReadBlock(uint8_t dataType, uint16_t qualifier, uint32_t length) {
  return Block(0x28, dataType, qualifier, length);
}

std::string SendBlock(uint8_t dataType, uint16_t qualifier, uint32_t length) {
  return Block(0x2A, dataType, qualifier, length);
}
