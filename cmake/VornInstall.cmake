# Install rules: the shared library (and the static one when built), the
# public headers, a CMake package giving vorn::vorn and vorn::vornfile, and
# vorn.pc and vornfile.pc.
include(CMakePackageConfigHelpers)

# A static host links the C++ runtime that the library's objects need: the
# C++ compiler's implicit libraries that a C link does not bring in already.
set(VORN_RUNTIME_LIBS "${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES}")
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
  list(REMOVE_ITEM VORN_RUNTIME_LIBS ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()
list(REMOVE_DUPLICATES VORN_RUNTIME_LIBS)

set(_vorn_targets vorn)
if(TARGET vornfile)
  list(APPEND _vorn_targets vornfile)
endif()
if(TARGET vorn_static)
  target_link_libraries(vorn_static INTERFACE ${VORN_RUNTIME_LIBS})
  list(APPEND _vorn_targets vorn_static)
endif()

install(TARGETS ${_vorn_targets} EXPORT vornTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/include/vorn.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
if(TARGET vornfile)
  install(FILES "${PROJECT_SOURCE_DIR}/include/vornfile.h"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
endif()

# CMake package: targets, config and version files.  0.x releases share the
# soname major 0, so the version file accepts the same major version.
set(VORN_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/vorn")
install(EXPORT vornTargets NAMESPACE vorn:: DESTINATION "${VORN_CMAKE_DIR}")
configure_package_config_file(cmake/vornConfig.cmake.in
  "${PROJECT_BINARY_DIR}/vornConfig.cmake" INSTALL_DESTINATION "${VORN_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/vornConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/vornConfig.cmake"
  "${PROJECT_BINARY_DIR}/vornConfigVersion.cmake" DESTINATION "${VORN_CMAKE_DIR}")

# pkg-config file.  Its directories are written relative to ${prefix}, and
# the prefix is filled in at install time, so `cmake --install --prefix DIR`
# yields a file that points into DIR.
foreach(_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(VORN_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(VORN_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
set(VORN_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
set(VORN_PC_LIBS_PRIVATE "")
foreach(_lib ${VORN_RUNTIME_LIBS})
  string(APPEND VORN_PC_LIBS_PRIVATE " -l${_lib}")
endforeach()
string(STRIP "${VORN_PC_LIBS_PRIVATE}" VORN_PC_LIBS_PRIVATE)
set(_vorn_pc_files vorn)
if(TARGET vornfile)
  list(APPEND _vorn_pc_files vornfile)
endif()
foreach(_pc ${_vorn_pc_files})
  configure_file(cmake/${_pc}.pc.in "${PROJECT_BINARY_DIR}/${_pc}.pc.template" @ONLY)
  install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/${_pc}.pc.template\" \"${PROJECT_BINARY_DIR}/pkgconfig/${_pc}.pc\" @ONLY)")
  install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/${_pc}.pc"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endforeach()
