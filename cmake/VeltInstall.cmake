# Installation: what a model library's author builds against outside this
# tree.  `cmake --install <build> --prefix <prefix>` puts
#
#   <prefix>/lib/libveltexp.so, libveltplatform.so, libqarncore.so, libqarnutils.so
#   <prefix>/include/veltexp/<folder>/*.h       included as "folder/x.h"
#   <prefix>/lib/cmake/veltexp/                 find_package(veltexp): the imported
#                                               targets veltexp::veltexp and kin,
#                                               and velt_add_model_library
#   <prefix>/bin/veltexp-host                   tries a model library (--model)
#   <prefix>/share/veltexp/examples/flash/      the flash drum as a project of its own
#
# Included from the top CMakeLists.txt once every target is defined.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELTEXP_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/veltexp)
set(VELTEXP_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/veltexp)
set(_velt_installed_libraries veltexp veltplatform qarncore qarnutils)
# The folders whose headers model code and the libraries' users include.
set(_velt_header_folders platform foundation model equations block framework automation)

# The libraries find each other beside themselves, the host finds them in
# ../lib; their include directories are the source tree in the build and
# include/veltexp once installed.
foreach(lib ${_velt_installed_libraries})
  get_target_property(_dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  set(_interface)
  if(_dirs)
    foreach(dir ${_dirs})
      if(dir MATCHES "^\\$<")
        list(APPEND _interface "${dir}")
      else()
        list(APPEND _interface "$<BUILD_INTERFACE:${dir}>")
      endif()
    endforeach()
  endif()
  list(APPEND _interface "$<INSTALL_INTERFACE:${VELTEXP_INSTALL_INCLUDEDIR}>")
  list(REMOVE_DUPLICATES _interface)
  set_target_properties(${lib} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_interface}" INSTALL_RPATH "$ORIGIN")
endforeach()
# Model code is C++20, as the headers are.
target_compile_features(veltexp INTERFACE cxx_std_20)

install(TARGETS ${_velt_installed_libraries} EXPORT veltexpTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT veltexpTargets NAMESPACE veltexp:: DESTINATION ${VELTEXP_INSTALL_CMAKEDIR})

foreach(folder ${_velt_header_folders})
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/ DESTINATION ${VELTEXP_INSTALL_INCLUDEDIR}/${folder}
            FILES_MATCHING PATTERN "*.h")
  endif()
endforeach()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/veltexpConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/veltexpConfig.cmake
                              INSTALL_DESTINATION ${VELTEXP_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/veltexpConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/veltexpConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/veltexpConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/VeltModelLibrary.cmake
        DESTINATION ${VELTEXP_INSTALL_CMAKEDIR})

if(TARGET veltexp-host)
  set_target_properties(veltexp-host PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS veltexp-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/models/flash/ DESTINATION ${CMAKE_INSTALL_DATADIR}/veltexp/examples/flash)
