# libvornfile: the .vrn file format over libvorn, Zstandard, zlib (CRC-32 of
# version 1 files), xxHash (header checksums) and threads.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_path(XXHASH_INCLUDE_DIR xxhash.h REQUIRED)

# libvornfile's version lives in its public header only, as libvorn's does.
file(READ "${PROJECT_SOURCE_DIR}/include/vornfile.h" _vornfile_header)
foreach(_part MAJOR MINOR PATCH)
  if(NOT _vornfile_header MATCHES "#define VORNFILE_VERSION_${_part} ([0-9]+)")
    message(FATAL_ERROR "VORNFILE_VERSION_${_part} not found in include/vornfile.h")
  endif()
  set(VORNFILE_VERSION_${_part} "${CMAKE_MATCH_1}")
endforeach()
set(VORNFILE_VERSION "${VORNFILE_VERSION_MAJOR}.${VORNFILE_VERSION_MINOR}.${VORNFILE_VERSION_PATCH}")

# The layouts of typed numeric arrays, over the common ground only: one
# object set for the shared object and for an archive that tests, fuzz
# targets and benchmarks call directly.
file(GLOB VORN_NUMERIC_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/file/numeric/*.cpp")
add_library(vorn_numeric OBJECT ${VORN_NUMERIC_SOURCES})
target_include_directories(vorn_numeric
  PUBLIC "${PROJECT_SOURCE_DIR}/include" "${PROJECT_SOURCE_DIR}/src")
target_compile_definitions(vorn_numeric PRIVATE VORNFILE_NO_DEPRECATED)
target_compile_options(vorn_numeric PRIVATE ${VORN_WARNINGS} -Wconversion)
set_target_properties(vorn_numeric PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
# With libvorn's archive for the common ground (allocation, processor
# features) that the shared object compiles in itself.
add_library(vorn_numeric_internal STATIC $<TARGET_OBJECTS:vorn_numeric>)
target_link_libraries(vorn_numeric_internal PUBLIC vorn_internal)

# The fields form's streams and parsers, over the common ground and the
# numeric layouts: an object set too, and an archive for their white-box
# tests and fuzz target (with its own copy of the byte buffer).
file(GLOB VORN_FIELDS_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/file/fields/*.cpp" "${PROJECT_SOURCE_DIR}/src/file/fields/*/*.cpp")
add_library(vorn_fields OBJECT ${VORN_FIELDS_SOURCES})
target_include_directories(vorn_fields
  PUBLIC "${PROJECT_SOURCE_DIR}/include" "${PROJECT_SOURCE_DIR}/src")
target_compile_options(vorn_fields PRIVATE ${VORN_WARNINGS} -Wconversion)
set_target_properties(vorn_fields PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
add_library(vorn_fields_internal STATIC $<TARGET_OBJECTS:vorn_fields>
            "${PROJECT_SOURCE_DIR}/src/file/common/bytes.cpp")
target_include_directories(vorn_fields_internal PUBLIC "${PROJECT_SOURCE_DIR}/include" "${PROJECT_SOURCE_DIR}/src")
target_compile_options(vorn_fields_internal PRIVATE ${VORN_WARNINGS})
target_link_libraries(vorn_fields_internal PUBLIC vorn_numeric_internal)

# One folder per subsystem (docs/ARCHITECTURE.md); the numeric layouts and
# the fields form are the object sets above.
file(GLOB VORNFILE_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/file/*/*.cpp")
list(FILTER VORNFILE_SOURCES EXCLUDE REGEX "/src/file/(numeric|fields)/")
# libvorn's ground (the allocation rule, the processor rule) and its encoder
# are built in, hidden like libvorn's own copies: the workers keep an
# encoder's memory from block to block (see WorkerState). So are the numeric
# layouts.
add_library(vornfile SHARED ${VORNFILE_SOURCES} $<TARGET_OBJECTS:vorn_core_objects> $<TARGET_OBJECTS:vorn_numeric>
            $<TARGET_OBJECTS:vorn_fields>)
target_include_directories(vornfile
  PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  PRIVATE "${PROJECT_SOURCE_DIR}/src" "${XXHASH_INCLUDE_DIR}")
# The library uses none of its header's deprecated names: a use merged in
# fails to build instead of meaning the old thing.
target_compile_definitions(vornfile PRIVATE VORNFILE_BUILDING_LIBRARY VORNFILE_NO_DEPRECATED)
target_compile_options(vornfile PRIVATE ${VORN_WARNINGS} -Wconversion)
target_link_libraries(vornfile PUBLIC vorn PRIVATE PkgConfig::ZSTD ZLIB::ZLIB Threads::Threads)
target_link_options(vornfile PRIVATE
  "LINKER:--version-script=${PROJECT_SOURCE_DIR}/src/file/api/vornfile.map" ${VORN_NO_UNDEFINED})
set_target_properties(vornfile PROPERTIES
  VERSION ${VORNFILE_VERSION}
  SOVERSION ${VORNFILE_VERSION_MAJOR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS "${PROJECT_SOURCE_DIR}/src/file/api/vornfile.map"
  # Installed beside libvorn: find it there wherever the pair is put.
  INSTALL_RPATH "$ORIGIN")
