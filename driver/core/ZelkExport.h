// Marks the C functions that a host calls by name; everything else stays hidden.
#pragma once

#define ZELK_EXPORT extern "C" __attribute__((visibility("default")))
// An entry point exported under its C++ (mangled) name; its export list line names it as the
// demangler writes it, e.g. "ReadPushButton(READBUTTONINDEX*)".
#define ZELK_EXPORT_CXX __attribute__((visibility("default")))
