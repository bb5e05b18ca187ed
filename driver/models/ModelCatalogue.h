// The model catalogue: every model class by name, with its base and its factory, and the lookup
// through which a device-table row's class name becomes the factory of the running build.
#pragma once

#include <cstddef>
#include <cstdint>

class CScanner;

// A device-table factory: creates a model object with its own feature list.
typedef CScanner* (*ModelFactory)();

// Which builds carry a class: all builds, all but the older build, or the older build alone.
enum ModelPresence : uint8_t {
  kModelInEveryBuild,
  kModelNotInOlderBuild,
  kModelOnlyInOlderBuild,
};

struct ModelCatalogueEntry {
  const char* className;
  const char* baseClassName;
  ModelFactory create;
  ModelPresence presence;
};

// All classes of every build (the older build's CVumus included), in catalogue order.
extern const ModelCatalogueEntry kModelCatalogue[];
extern const size_t kModelCatalogueSize;

// Whether the running build (BuildProfile()) carries the class of `entry`.
bool IsModelInBuild(const ModelCatalogueEntry& entry);
// The running build's factory for `className`, or null when the build has no such class.
ModelFactory FindModelFactory(const char* className);
