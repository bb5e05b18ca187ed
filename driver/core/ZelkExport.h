// Marks the C functions that a host calls by name; everything else stays hidden.
#pragma once

#define ZELK_EXPORT extern "C" __attribute__((visibility("default")))
