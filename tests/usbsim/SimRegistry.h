// The simulator's process-wide state: the devices, the virtual bus and the scenario state.
#pragma once

#include <usb.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimDevice.h"

namespace usbsim {

struct Registry {
  std::mutex lock;                               // taken before any device lock
  std::vector<std::unique_ptr<Device>> devices;  // live, in order of addition
  // Devices removed by usbsim_reset stay allocated, dead, so that records and handles a caller
  // still holds never dangle.
  std::vector<std::unique_ptr<Device>> retired;
  usb_bus bus{};
  bool busListed = false;
  std::vector<Device*> listed;  // the devices in the bus list, in list order
  bool scenarioBroken = false;  // every usb_open fails
  int nextHandle = 1;
};

Registry& Reg();

// Both under Reg().lock.
Device* FindDevice(int handle);
// Applies the default ids (0 = the first row of the build table).
void DefaultIds(int* vendorId, int* productId);
// Looks a build up by name in the build table; false when there is no USB row.
bool BuildIds(const std::string& name, int* vendorId, int* productId);

// Internal setters the scenario loader needs beyond the C API.
int SetDeviceIds(int handle, int vendorId, int productId);
int SetDevicePersonality(int handle, const std::string& name);
void MarkScenarioBroken();

int LoadScenario(const std::string& path);

}  // namespace usbsim
