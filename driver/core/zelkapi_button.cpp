// The push-button services: the button description from the INQUIRY reply and the button state
// from the bus object.
#include "zelkapi_button.h"

#include <cstring>

#include "zelkapi_service.h"

namespace {

enum : uint32_t { kInquiryReplySize = 165, kButtonsAnswer = 3 };

// Zeroes the record first, so a failed INQUIRY returns 0 with an empty record, and a scanner whose
// reply byte 50 lacks bit 6 still returns 1 with button type and count both 0.
int InitialButtonBody(BUTTONINFO* info) {
  memset(info, 0, sizeof *info);
  uint8_t inquiry[kInquiryReplySize] = {};
  if (!RunLocked([&] { return pIo->Inquiry(inquiry, sizeof inquiry); })) return 0;
  if (inquiry[50] & 0x40) {
    info->dwButtonType = kButtonsAnswer;
    info->wButtonCount = inquiry[92];
  }
  return 1;
}

int ReadPushButtonBody(READBUTTONINDEX* buttons) {
  memset(buttons, 0, sizeof *buttons);
  // While a job runs there is no bus exchange: the caller gets success with a zeroed record, and
  // the return value does not tell this from a real reading.
  if (JobRunning()) return 1;
  if (!RunLocked([&] { return pIo->GetButtonStatus(buttons->bState); })) return 0;
  memset(buttons->bReserved, 0, sizeof buttons->bReserved);
  return 1;
}

}  // namespace

ZELK_EXPORT int ResetPushButton() {
  DbgPrintf(1, "=> ResetPushButton");
  DbgPrintf(1, "<= ResetPushButton ret=%d", 1);
  return 1;
}

ZELK_EXPORT int CheckPushButton() {
  DbgPrintf(1, "=> CheckPushButton");
  DbgPrintf(1, "<= CheckPushButton ret=%d", 1);
  return 1;
}

ZELK_EXPORT int InitialButton(BUTTONINFO* info) {
  // The null test must precede the body, whose first step clears the record through this pointer.
  return LoggedService("InitialButton",
                       [&] { return info ? InitialButtonBody(info) : ServiceBadParameter(); });
}

ZELK_EXPORT int ReadPushButton(READBUTTONINDEX* buttons) {
  return LoggedService("ReadPushButton",
                       [&] { return buttons ? ReadPushButtonBody(buttons) : ServiceBadParameter(); });
}
