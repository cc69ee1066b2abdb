include(GNUInstallDirs)

# The library: objects compiled once, linked into the shared object that
# hosts load and into a static archive that the tests use to reach the
# internal functions. Its folders, from the ground up: common (the prelude
# every file includes), the subsystems, and api (the exported entry points on
# top of them).
#
# The ground and the encoder form an object set of their own, which
# libvornfile builds into itself too (hidden, as here): its workers keep an
# encoder's working memory from block to block, which the exported function
# cannot offer.
set(VORN_CORE_DIRS common format encoder)
set(VORN_REST_DIRS decoder channels zstd_feed transform api)
foreach(_set CORE REST)
  set(VORN_${_set}_SOURCES "")
  foreach(_dir ${VORN_${_set}_DIRS})
    file(GLOB _dir_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${_dir}/*.cpp")
    list(APPEND VORN_${_set}_SOURCES ${_dir_sources})
  endforeach()
endforeach()

add_library(vorn_core_objects OBJECT ${VORN_CORE_SOURCES})
add_library(vorn_objects OBJECT ${VORN_REST_SOURCES})
foreach(_objects vorn_core_objects vorn_objects)
  target_include_directories(${_objects}
    PUBLIC "${PROJECT_SOURCE_DIR}/include" "${PROJECT_SOURCE_DIR}/src")
  target_compile_definitions(${_objects} PRIVATE VORN_BUILDING_LIBRARY)
  target_compile_options(${_objects} PRIVATE ${VORN_WARNINGS} -Wconversion)
  set_target_properties(${_objects} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endforeach()
# The decoders' objects come first in the library: their kernels' speed
# depends on where their loops fall within cache lines, and code linked
# before them would move them whenever it changed size.
set(VORN_ALL_OBJECTS $<TARGET_OBJECTS:vorn_objects> $<TARGET_OBJECTS:vorn_core_objects>)

# The shared object exports exactly the vorn_* functions: hidden visibility
# plus a version script, since template instantiations of the standard
# library would otherwise leak.
add_library(vorn SHARED ${VORN_ALL_OBJECTS})
target_include_directories(vorn PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_options(vorn PRIVATE
  "LINKER:--version-script=${PROJECT_SOURCE_DIR}/src/api/vorn.map" ${VORN_NO_UNDEFINED})
set_target_properties(vorn PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS "${PROJECT_SOURCE_DIR}/src/api/vorn.map")

# Internal archive for white-box tests, benchmarks and fuzzers.
add_library(vorn_internal STATIC ${VORN_ALL_OBJECTS})
target_include_directories(vorn_internal PUBLIC
  "${PROJECT_SOURCE_DIR}/include" "${PROJECT_SOURCE_DIR}/src")

# Optional static archive for hosts that link statically.  It holds the same
# objects as the shared library: compiled with hidden visibility, so a host
# sees the vorn_* functions only as default-visibility symbols.
if(VORN_BUILD_STATIC)
  add_library(vorn_static STATIC ${VORN_ALL_OBJECTS})
  target_include_directories(vorn_static PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(vorn_static PROPERTIES OUTPUT_NAME vorn EXPORT_NAME vorn_static)
endif()
