// The job driver's device manager: so far the controller id that every command block carries.
#pragma once

#include <cstdint>

class CScannerManager {
 public:
  // The controller id given to the driver (ZELKInitializeDriver sets it); every bus object copies
  // it into its command blocks when it is made, and the device listing checks replies against it.
  static uint16_t CtrlID;
  static uint16_t GetCtrlID() { return CtrlID; }
};
