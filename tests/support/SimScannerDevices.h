// Simulated scanners of a build's ids with chosen INQUIRY and NVM bytes, for tests of every driver
// (no driver object is needed to link these).
#pragma once

#include "BuildProfile.h"
#include "WireBuilders.h"
#include "usbsim.h"

// Adds a scsi10 scanner with the running build's ids, the INQUIRY record and an NVM holding
// `serial` and the formal name "FORMAL".
int AddSimScanner(const char* serial, const InquiryBuilder& inquiry = InquiryBuilder());
// Adds a scsi10 scanner with the ids of the first device row of `profile`, the INQUIRY record and
// the NVM image given.
int AddSimScannerOf(const ZelkBuildProfile& profile, const InquiryBuilder& inquiry,
                    const NvmWireBuilder& nvm);
