# `cmake --install`: the libraries lanternway, cloistra and lwplatform, the
# program handvelle, the public headers under include/lanternway/, a CMake
# package (find_package(Lanternway CONFIG) gives Lanternway::lanternway,
# Lanternway::cloistra and Lanternway::lwplatform) and a pkg-config file.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# What a host app includes: the facade and its delegate protocols, the
# values and constants it reads, the application class, the log calls, the
# secure-file C interface and its Foundation categories, the derived
# credentials and the exported crypto primitives (paths from the source root).
set(LW_PUBLIC_HEADERS
    engine/facade/Lanternway.h
    base/LanternwayDelegate.h
    engine/facade/LanternwayUIApplication.h
    base/LWPolicyValues.h
    base/LWExport.h
    base/LWLog.h
    engine/facade/LWLogHelper.h
    engine/credentials/LWDerivedCredential.h
    engine/credentials/LWDerivedCredentialService.h
    keys/securefile/LWSecureFile.h
    keys/securefile/LWSecureFileTypes.h
    keys/securefile/NSData+LWSecureFile.h
    keys/securefile/NSFileManager+LWSecureFile.h
    keys/securefile/LWFileHandle.h
    keys/Tools/LWCryptoPrimitives.h)

# The platform headers a host app uses for its own life on the OS (its
# process, application object, defaults, main queue, runtime classes, the
# pasteboard it copies to and pastes from).
set(LW_PUBLIC_PLATFORM_HEADERS
    platform/app/AppProcess.h
    platform/app/Application.h
    platform/app/Bundle.h
    platform/app/UserDefaults.h
    platform/device/Device.h
    platform/dispatch/Queue.h
    platform/foundation/Exception.h
    platform/runtime/ClassBuilder.h
    platform/runtime/RootMessages.h
    platform/uikit/Pasteboard.h)

# Adds to OUT the headers the given ones include ("..." includes, found
# from the source root), until nothing new comes.
function(lw_header_closure out)
  set(_all ${ARGN})
  set(_todo ${ARGN})
  while(_todo)
    list(POP_FRONT _todo _header)
    file(STRINGS "${PROJECT_SOURCE_DIR}/${_header}" _lines REGEX "^#include \"")
    foreach(_line ${_lines})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" _included "${_line}")
      if(EXISTS "${PROJECT_SOURCE_DIR}/${_included}" AND NOT _included IN_LIST _all)
        list(APPEND _all "${_included}")
        list(APPEND _todo "${_included}")
      endif()
    endforeach()
  endwhile()
  list(SORT _all)
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

lw_header_closure(_installed_headers ${LW_PUBLIC_HEADERS} ${LW_PUBLIC_PLATFORM_HEADERS})
set(_include_root "${CMAKE_INSTALL_INCLUDEDIR}/lanternway")
foreach(_header ${_installed_headers})
  get_filename_component(_dir "${_header}" DIRECTORY)
  install(FILES "${PROJECT_SOURCE_DIR}/${_header}" DESTINATION "${_include_root}/${_dir}" COMPONENT Development)
endforeach()

# The headers use C++20; a consumer compiles them as such.
target_compile_features(lwplatform INTERFACE cxx_std_20)

# The installed libraries find each other beside themselves.
set_target_properties(lwplatform lanternway cloistra handvelle PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
set_target_properties(lwplatform lanternway cloistra PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS lwplatform lanternway cloistra EXPORT LanternwayTargets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Runtime
        INCLUDES DESTINATION "${_include_root}")
install(TARGETS handvelle RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime)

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
configure_file("${PROJECT_SOURCE_DIR}/cmake/lanternway.pc.in" "${PROJECT_BINARY_DIR}/lanternway.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/lanternway.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
        COMPONENT Development)
