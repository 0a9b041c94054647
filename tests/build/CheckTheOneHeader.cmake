# cmake -DSOURCE=<source root> -P CheckTheOneHeader.cmake
# The one header a host app includes, include/LanternwaySDK.h, reaches every
# header the package installs for a host app (the lists of
# cmake/LanternwayPublicHeaders.cmake), so that none is left to be found by
# name.
cmake_minimum_required(VERSION 3.25)
set(PROJECT_SOURCE_DIR "${SOURCE}")
include("${SOURCE}/cmake/LanternwayHelpers.cmake")
include("${SOURCE}/cmake/LanternwayPublicHeaders.cmake")
lw_header_closure(_reached include/LanternwaySDK.h)
set(_missing ${LW_PUBLIC_HEADERS} ${LW_PUBLIC_PLATFORM_HEADERS})
list(REMOVE_ITEM _missing ${_reached})
if(_missing)
  list(JOIN _missing "\n  " _missing)
  message(FATAL_ERROR "include/LanternwaySDK.h does not reach these public headers:\n  ${_missing}")
endif()
