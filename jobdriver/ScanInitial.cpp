// The lamp and calibration probes of the job driver: the lamp state, and the calibration request
// with its state, each on a bus object under the device check.
#include "jobdriver/zelkapi.h"

namespace {

enum : uint16_t { kLampDataType = 0xA0, kCalibrationStartDataType = 0x60, kCalibrationStateDataType = 0x6D };
enum : uint32_t { kCalibrationBlockSize = 4 };

}  // namespace

int32_t Internal_GetLightStatus(IoObject* io, uint8_t* state, int32_t* status) {
  const bool ok = io->IoLockStart() && io->Read(state, 1, kLampDataType);
  if (!ok && status) *status = io->GetLongStatus();
  io->IoLockEnd();
  return ok ? 1 : 0;
}

int32_t Internal_DoCalibrationData(IoObject* io, uint8_t* result, uint8_t send, uint32_t* status) {
  uint8_t request[kCalibrationBlockSize] = {};
  const bool ok = io->IoLockStart() &&
                  (!send || io->Send(request, sizeof request, kCalibrationStartDataType)) &&
                  io->Read(result, kCalibrationBlockSize, kCalibrationStateDataType);
  if (!ok && status) *status = static_cast<uint32_t>(io->GetLongStatus());
  io->IoLockEnd();
  return ok ? 1 : 0;
}
