# Records the rows of the build table and turns each into a shared library: the common
# objects of its kind plus one generated source that holds the row's constant build profile.

set(ZELK_BUILD_IDS "" CACHE INTERNAL "")

# Turns a deliverable name into a string usable in identifiers.
function(zelk_ident out name)
  string(MAKE_C_IDENTIFIER "${name}" id)
  string(REPLACE "+" "P" id "${id}")
  set(${out} "${id}" PARENT_SCOPE)
endfunction()

function(zelk_build name)
  cmake_parse_arguments(B "" "KIND;BITS" "DEVICES;OPTIONS" ${ARGN})
  zelk_ident(id "${name}")
  set(ZELK_BUILD_IDS "${ZELK_BUILD_IDS};${id}" CACHE INTERNAL "")
  set(ZELK_B_${id}_NAME "${name}" CACHE INTERNAL "")
  set(ZELK_B_${id}_KIND "${B_KIND}" CACHE INTERNAL "")
  set(ZELK_B_${id}_BITS "${B_BITS}" CACHE INTERNAL "")
  set(ZELK_B_${id}_OPTIONS "${B_OPTIONS}" CACHE INTERNAL "")
  set(devices "")
  foreach(dev IN LISTS B_DEVICES)
    string(REPLACE ":" ";" parts "${dev}")
    list(GET parts 0 bus)
    list(GET parts 1 cls)
    set(pid "0")
    list(LENGTH parts n)
    if(n GREATER 2)
      list(GET parts 2 pid_default)
      zelk_ident(pidvar "ZELK_PID_${name}")
      set(${pidvar} "${pid_default}" CACHE STRING "USB product id of ${name}")
      set(pid "${${pidvar}}")
    endif()
    list(APPEND devices "${bus}:${cls}:${pid}")
  endforeach()
  set(ZELK_B_${id}_DEVICES "${devices}" CACHE INTERNAL "")
endfunction()

# The C++ initializer of one row's ZelkBuildProfile and its readable text.
function(zelk_profile_initializer out_init out_text id)
  set(name "${ZELK_B_${id}_NAME}")
  string(FIND "${name}" "-" dash)
  set(version "")
  if(dash GREATER -1)
    math(EXPR start "${dash} + 1")
    string(SUBSTRING "${name}" ${start} -1 version)
  endif()
  set(kind "${ZELK_B_${id}_KIND}")
  set(opts "${ZELK_B_${id}_OPTIONS}")
  set(rows "")
  # bits: the architecture the row ships for; file-bits: the one this file was built for (a 32-bit
  # row built in the native tree is a 64-bit file, for the tests only).
  set(text "name=${name};version=${version};kind=${kind};bits=${ZELK_B_${id}_BITS};file-bits=${ZELK_ARCH};devices=")
  set(count 0)
  foreach(dev IN LISTS ZELK_B_${id}_DEVICES)
    string(REPLACE ":" ";" parts "${dev}")
    list(GET parts 0 bus)
    list(GET parts 1 cls)
    list(GET parts 2 pid)
    if(bus STREQUAL "USB")
      set(busc "kZelkBusUsb")
      set(vid "${ZELK_USB_VENDOR_ID}")
    else()
      set(busc "kZelkBusTcpIp")
      set(vid "0")
    endif()
    string(APPEND rows "{${busc}, \"${cls}\", ${vid}, ${pid}}, ")
    string(APPEND text "${bus}/${cls}/${vid}/${pid},")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    set(rows "{kZelkBusNone, \"\", 0, 0}, ")
  endif()
  set(flags "")
  foreach(o IMAGE_LIBRARY NELUS_F61 FISAS_F16 OLDER_BUILD SENSE_8023_2040 NVM_TWO_MORE FOSIX_200_AT_300 EARLY_PAGE_READ)
    if(o IN_LIST opts)
      string(APPEND flags "true, ")
      string(APPEND text ";${o}")
    else()
      string(APPEND flags "false, ")
    endif()
  endforeach()
  if("OLDER_BUILD" IN_LIST opts)
    set(conf "\"/etc/CorvaneDriver.conf\", \"/tmp/\"")
  else()
    set(conf "\"/tmp/DrvLog/Debug.conf\", \"/tmp/DrvLog/\"")
  endif()
  string(TOUPPER "${kind}" kindu)
  set(${out_init} "{\"${name}\", \"${version}\", ${ZELK_B_${id}_BITS}, kZelkKind_${kind}, ${count}, {${rows}}, ${flags}${conf}}" PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

# Writes the profile source of every row, the table of all profiles for the tests, and creates
# one shared library per row from the object library of its kind.
function(zelk_create_deliverables)
  set(gen "${CMAKE_BINARY_DIR}/generated/profiles")
  file(MAKE_DIRECTORY "${gen}")
  set(all_rows "")
  set(all_names "")
  foreach(id IN LISTS ZELK_BUILD_IDS)
    if(id STREQUAL "")
      continue()
    endif()
    zelk_profile_initializer(init text "${id}")
    string(APPEND all_rows "    ${init},\n")
    set(name "${ZELK_B_${id}_NAME}")
    set(kind "${ZELK_B_${id}_KIND}")
    if(kind STREQUAL "pixtrel")
      set(file "libPixtrel.so.0.0.0")
    else()
      set(file "lib${name}.so")
    endif()
    string(APPEND all_names "    \"${file}\",\n")

    set(src "${gen}/profile_${id}.cpp")
    file(CONFIGURE OUTPUT "${src}" CONTENT
"// Build profile of ${name}: generated from the build table.
#include \"BuildProfile.h\"

static const ZelkBuildProfile kProfile = ${init};
const ZelkBuildProfile* gpBuildProfile = &kProfile;
// Readable identification of this file, for packagers and for the tests that inspect it.
extern \"C\" __attribute__((used, visibility(\"hidden\"))) const char zelk_profile_text[] =
    \"ZELK-PROFILE ${text} END\";
" @ONLY)

    set(target "deliv_${id}")
    add_library(${target} SHARED "${src}")
    target_link_libraries(${target} PRIVATE zelk_objects_${kind})
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/driver/core")
    set(map "${CMAKE_BINARY_DIR}/generated/exports_${kind}.map")
    target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
    if(kind STREQUAL "pixtrel")
      set_target_properties(${target} PROPERTIES OUTPUT_NAME "Pixtrel" PREFIX "lib" SUFFIX ".so.0.0.0"
                            NO_SONAME ON LINK_FLAGS "-Wl,-soname,libPixtrel.so.0.0.0")
      if(COMMAND zelk_pixtrel_link)
        zelk_pixtrel_link(${target})
      endif()
    else()
      set_target_properties(${target} PROPERTIES OUTPUT_NAME "${name}" PREFIX "lib" SUFFIX ".so"
                            NO_SONAME ON LINK_FLAGS "-Wl,-soname,lib${name}.so")
      target_link_libraries(${target} PRIVATE ${ZELK_LIBUSB} Threads::Threads ${CMAKE_DL_LIBS})
    endif()
    list(APPEND ZELK_DELIVERABLE_TARGETS ${target})
  endforeach()
  set(ZELK_DELIVERABLE_TARGETS "${ZELK_DELIVERABLE_TARGETS}" PARENT_SCOPE)

  file(CONFIGURE OUTPUT "${gen}/all_profiles.cpp" CONTENT
"// Every row of the build table, for the tests that walk it: generated from the build table.
#include \"BuildProfile.h\"
#include <cstddef>

extern const ZelkBuildProfile kAllBuildProfiles[] = {
${all_rows}};
extern const std::size_t kAllBuildProfileCount = sizeof(kAllBuildProfiles) / sizeof(kAllBuildProfiles[0]);
extern const char* const kAllDeliverableFiles[] = {
${all_names}};
" @ONLY)
endfunction()

# Writes a linker version script from a checked-in list of exported names (one per line,
# '#' starts a comment), so that nothing else leaves the library. A line with "::" or a parameter
# list is a C++ name, as the demangler writes it (e.g. "ReadPushButton(READBUTTONINDEX*)"); those
# go into an extern "C++" block, matched exactly.
function(zelk_export_map kind list_file)
  file(STRINGS "${list_file}" lines)
  set(body "")
  set(cxx "")
  foreach(l IN LISTS lines)
    string(REGEX REPLACE "#.*" "" l "${l}")
    string(STRIP "${l}" l)
    if(l MATCHES "::|\\(")
      string(APPEND cxx "      \"${l}\";\n")
    elseif(NOT l STREQUAL "")
      string(APPEND body "    ${l};\n")
    endif()
  endforeach()
  if(NOT cxx STREQUAL "")
    string(APPEND body "    extern \"C++\" {\n${cxx}    };\n")
  endif()
  if(body STREQUAL "")
    set(content "{\n  local: *;\n};\n")
  else()
    set(content "{\n  global:\n${body}  local: *;\n};\n")
  endif()
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/exports_${kind}.map" CONTENT "${content}" @ONLY)
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list_file}")
endfunction()
