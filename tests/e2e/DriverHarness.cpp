// Loads a model-family driver by file name and binds its exports for the end-to-end tests.
#include "DriverHarness.h"

#include <gtest/gtest.h>

const char kDarul[] = "Darul-0.9.2015.707";

DriverApi LoadDriver(const std::string& path) {
  std::string error;
  DriverApi api = OpenDriver(path, &error);
  EXPECT_TRUE(error.empty()) << path << ": " << error;
  return api;
}
