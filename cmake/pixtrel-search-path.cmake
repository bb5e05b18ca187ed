# The folders in which the drivers that bind the image library look for libPixtrel.so.0.0.0, in
# order. A packager may change the setting; a build with tests puts a folder of the build tree
# first, so that tests bind the library they built and never touch the system folders.

set(ZELK_PIXTREL_SEARCH_PATH "/usr/lib/sane/;/usr/local/lib/sane/;/usr/lib/i386-linux-gnu/sane/"
    CACHE STRING "Folders searched for libPixtrel.so.0.0.0 by the drivers that bind it, in order")

# The build-tree folder of the test build: the built library itself once it exports JpegDecoder;
# until then a test copy that adds a placeholder JpegDecoder (tests/e2e builds it), since the
# binding refuses a library without that export.
file(STRINGS "${PROJECT_SOURCE_DIR}/imagelib/interface/exports.txt" zelk_pixtrel_exports REGEX "^JpegDecoder")
if(zelk_pixtrel_exports)
  set(ZELK_PIXTREL_TEST_DIR "${CMAKE_BINARY_DIR}/lib")
  set(ZELK_PIXTREL_TEST_COPY OFF)
else()
  set(ZELK_PIXTREL_TEST_DIR "${CMAKE_BINARY_DIR}/pixtrel-test")
  set(ZELK_PIXTREL_TEST_COPY ON)
endif()

# Writes a source that defines kPixtrelSearchPath with the folders given after the file name.
function(zelk_pixtrel_search_path_source out_file)
  set(entries "")
  foreach(folder IN LISTS ARGN)
    string(APPEND entries "    \"${folder}\",\n")
  endforeach()
  file(CONFIGURE OUTPUT "${out_file}" CONTENT
"// The folders searched for libPixtrel.so.0.0.0, in order: generated from the search-path setting.
#include \"CPixtrel.h\"

const char* const kPixtrelSearchPath[] = {
${entries}    nullptr,
};
" @ONLY)
endfunction()
