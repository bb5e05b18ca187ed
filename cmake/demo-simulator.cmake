# The demo tree (ZELK_DEMO): the scanner simulator without its tests. The simulator's folder
# declares its tests with zelk_add_test; here that only names targets that are never built, so
# nothing a test needs (GoogleTest, libtiff) is looked for. The demo builds its targets by name.
function(zelk_add_test name)
  cmake_parse_arguments(T "" "LOCK;TIMEOUT" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
endfunction()

add_subdirectory(tests/usbsim)
