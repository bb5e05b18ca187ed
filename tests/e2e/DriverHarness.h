// A model-family driver loaded by file name as a host loads it, with its exports bound, for the
// end-to-end tests; the test process links the scanner simulator, which the driver then binds.
#pragma once

#include <string>

#include "DeliverableHarness.h"
#include "DriverBinding.h"

// OpenDriver in a test: a file that does not load or lacks an export fails the current test.
DriverApi LoadDriver(const std::string& path);

// The reference build, which binds the image library.
extern const char kDarul[];
