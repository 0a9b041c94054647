# Adds every .cpp below the calling directory to TARGET (recursively).
function(lw_add_sources_here target)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(_srcs)
    target_sources(${target} PRIVATE ${_srcs})
  endif()
endfunction()

# Adds every subdirectory of the calling directory that has a CMakeLists.txt,
# except those named in the arguments.
function(lw_add_child_dirs)
  file(GLOB _children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT _children)
  foreach(_child ${_children})
    get_filename_component(_name "${_child}" NAME)
    if(IS_DIRECTORY "${_child}" AND EXISTS "${_child}/CMakeLists.txt" AND NOT _name IN_LIST ARGN)
      add_subdirectory("${_child}")
    endif()
  endforeach()
endfunction()

# lw_add_gtest(NAME name [SOURCES ...] [GLOB] LIBS ... [CONCURRENCY filter ...])
# One GoogleTest executable per test folder; GLOB takes every .cpp of the folder.
# CONCURRENCY names the tests that exercise threads (GoogleTest filter
# patterns, "Suite.*" or "Suite.Test"): they carry the CTest label
# "concurrency", which scripts/tsan.sh runs.
function(lw_add_gtest)
  cmake_parse_arguments(T "GLOB" "NAME" "SOURCES;LIBS;CONCURRENCY" ${ARGN})
  set(_srcs ${T_SOURCES})
  if(T_GLOB)
    file(GLOB _globbed CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    list(APPEND _srcs ${_globbed})
  endif()
  add_executable(${T_NAME} ${_srcs})
  set_property(GLOBAL APPEND PROPERTY LW_TEST_PROGRAMS ${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} lwtestsupport GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE LW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(T_CONCURRENCY)
    list(JOIN T_CONCURRENCY ":" _filter)
    gtest_discover_tests(${T_NAME} TEST_FILTER "${_filter}" TEST_LIST ${T_NAME}_CONCURRENCY
                         DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS concurrency)
    gtest_discover_tests(${T_NAME} TEST_FILTER "-${_filter}"
                         DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# lw_include_roots(<target> <folder>...)
# Gives TARGET an explicit include root holding only its own headers: every
# .h below FOLDERS (paths from the source root) is linked into
# <build>/include/<target>/ at the same path, so `#include "platform/x/Y.h"`
# reads as before. Headers in a detail/ folder are internal: they are linked
# into <build>/include-internal/<target>/ instead, which only TARGET's own
# sources and the targets linking <target>_internal (tests) see.
function(lw_include_roots target)
  set(_public "${PROJECT_BINARY_DIR}/include/${target}")
  set(_internal "${PROJECT_BINARY_DIR}/include-internal/${target}")
  set(_public_headers)
  file(REMOVE_RECURSE "${_public}" "${_internal}")
  file(MAKE_DIRECTORY "${_public}" "${_internal}")
  foreach(_folder ${ARGN})
    file(GLOB_RECURSE _headers CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}"
         "${PROJECT_SOURCE_DIR}/${_folder}/*.h")
    foreach(_header ${_headers})
      if(_header MATCHES "(^|/)detail/")
        set(_link "${_internal}/${_header}")
      else()
        set(_link "${_public}/${_header}")
        list(APPEND _public_headers "${_header}")
      endif()
      get_filename_component(_dir "${_link}" DIRECTORY)
      file(MAKE_DIRECTORY "${_dir}")
      file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${_header}" "${_link}" SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${_public}>" PRIVATE "${_internal}")
  set_target_properties(${target} PROPERTIES LW_PUBLIC_HEADERS "${_public_headers}" LW_PUBLIC_ROOT "${_public}"
                                             LW_INTERNAL_ROOT "${_internal}")
  add_library(${target}_internal INTERFACE)
  target_include_directories(${target}_internal INTERFACE "${_internal}")
  target_link_libraries(${target}_internal INTERFACE ${target})
endfunction()

# Hidden symbols by default: a library exports only what its headers mark
# (PF_EXPORT, LW_EXPORT).
function(lw_hide_symbols target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
endfunction()
