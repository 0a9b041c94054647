# `cmake --install`: the libraries lanternway, cloistra and lwplatform, the
# programs handvelle, lanternway-device and lanternway-client-app, the public headers under include/lanternway/, a CMake
# package (find_package(Lanternway CONFIG) gives Lanternway::lanternway,
# Lanternway::cloistra and Lanternway::lwplatform) and a pkg-config file.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

lw_header_closure(_installed_headers ${LW_PUBLIC_HEADERS} ${LW_PUBLIC_PLATFORM_HEADERS})
set(_include_root "${CMAKE_INSTALL_INCLUDEDIR}/lanternway")
foreach(_header ${_installed_headers})
  get_filename_component(_dir "${_header}" DIRECTORY)
  install(FILES "${PROJECT_SOURCE_DIR}/${_header}" DESTINATION "${_include_root}/${_dir}" COMPONENT Development)
endforeach()

# The one header a host app includes, at the root of the include folder
# ("LanternwaySDK.h"); what it includes is in the closure above.
install(FILES "${PROJECT_SOURCE_DIR}/include/LanternwaySDK.h" DESTINATION "${_include_root}"
        COMPONENT Development)

# The headers use C++20; a consumer compiles them as such.
target_compile_features(lwplatform INTERFACE cxx_std_20)

# Versioned shared objects: liblanternway.so.1 -> liblanternway.so.1.0.0, the
# unversioned name only for linking.
set_target_properties(lwplatform lanternway cloistra PROPERTIES VERSION "${PROJECT_VERSION}"
                                                                SOVERSION "${PROJECT_VERSION_MAJOR}")

# The installed libraries find each other beside themselves.
set_target_properties(lwplatform lanternway cloistra handvelle lanternway-device lanternway-client-app
                      PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
set_target_properties(lwplatform lanternway cloistra PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS lwplatform lanternway cloistra EXPORT LanternwayTargets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Runtime
        INCLUDES DESTINATION "${_include_root}")
install(TARGETS handvelle lanternway-device lanternway-client-app RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
        COMPONENT Runtime)

set(_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/Lanternway")
install(EXPORT LanternwayTargets NAMESPACE Lanternway:: DESTINATION "${_cmake_dir}" COMPONENT Development)
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/LanternwayConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/LanternwayConfig.cmake" INSTALL_DESTINATION "${_cmake_dir}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/LanternwayConfigVersion.cmake"
                                 COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/LanternwayConfig.cmake" "${PROJECT_BINARY_DIR}/LanternwayConfigVersion.cmake"
        DESTINATION "${_cmake_dir}" COMPONENT Development)

# The prefix relative to the .pc file's folder, so the package can move.
file(RELATIVE_PATH LW_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" LW_PC_TO_PREFIX "${LW_PC_TO_PREFIX}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/lanternway.pc.in" "${PROJECT_BINARY_DIR}/lanternway.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/lanternway.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
        COMPONENT Development)
