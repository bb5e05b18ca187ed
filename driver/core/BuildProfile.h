// The constant record that describes one deliverable: its name, version and build-time choices.
#pragma once

#include <cstdint>

enum ZelkBusKind : uint32_t {
  kZelkBusNone = 0,
  kZelkBusUsb = 1,
  kZelkBusScsi = 2,
  kZelkBusFirewire = 3,
  kZelkBusDualUsb = 257,
  kZelkBusTcpIp = 513,
  kZelkBusVirtual = 3841,
};

enum ZelkDeliverableKind : uint8_t {
  kZelkKind_family,   // model-family driver
  kZelkKind_job,      // multi-device job driver
  kZelkKind_single,   // single-model driver
  kZelkKind_pixtrel,  // image-processing library
};

// One row of a build's device table before the model catalogue resolves its factory.
struct ZelkDeviceRow {
  ZelkBusKind busKind;
  const char* modelClass;
  uint16_t vendorId;
  uint16_t productId;
};

struct ZelkBuildProfile {
  const char* name;     // deliverable name, e.g. "Darul-0.9.2015.707"
  const char* version;  // version text, e.g. "0.9.2015.707"
  uint8_t bits;         // 32 or 64: the architecture it ships for
  ZelkDeliverableKind kind;
  uint32_t deviceCount;
  ZelkDeviceRow devices[2];
  bool bindsImageLibrary;     // binds libPixtrel and has the JPEG decode worker
  bool nelusListsFeature61;   // CNelus lists feature 61
  bool fisasListsFeature16;   // CFisas lists feature 16
  bool olderBuild;            // CVumus present, CDarul and CVuxonnw absent
  bool sense8023Is2040;       // ASC/ASCQ 0x8023 gives long status 2040
  bool nvmKeepsTwoMore;       // InitializeNVM keeps two more NVM values
  bool fosixPlus200At300;     // CFosixPLUS scans a 200-dpi request at 300 dpi
  bool earlyPageRead;         // earlier page-read and end-of-page padding revisions
  const char* configPath;     // the driver configuration file
  const char* defaultSavePath;
};

// The profile of the running deliverable. Each deliverable defines it in its generated source;
// unit tests define it in their support code and may point it at another row.
extern const ZelkBuildProfile* gpBuildProfile;

inline const ZelkBuildProfile& BuildProfile() { return *gpBuildProfile; }
