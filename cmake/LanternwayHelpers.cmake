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

# lw_add_gtest(NAME name [SOURCES ...] [GLOB] LIBS ... [FIXTURES objlib ...] [CONCURRENCY filter ...]
#              [LONG filter ...])
# One GoogleTest executable per test folder, registered with CTest one suite
# at a time (a CTest test runs one suite in one process); GLOB takes every .cpp of the
# folder but those of a shared fixture (lw_add_test_fixture), which FIXTURES
# links instead.
# CONCURRENCY names the tests that exercise threads (GoogleTest filter
# patterns, "Suite.*" or "Suite.Test"): they carry the CTest label
# "concurrency", which scripts/tsan.sh runs.
# LONG names the tests that take the longest (same patterns): CTest starts
# them first, so that they do not run alone at the end of a parallel run.
function(lw_add_gtest)
  cmake_parse_arguments(T "GLOB" "NAME" "SOURCES;LIBS;CONCURRENCY;FIXTURES;LONG" ${ARGN})
  set(_srcs ${T_SOURCES})
  if(T_GLOB)
    file(GLOB _globbed CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    # A shared fixture's sources are compiled once, in its object library.
    get_property(_fixture_sources GLOBAL PROPERTY LW_FIXTURE_SOURCES)
    if(_fixture_sources)
      list(REMOVE_ITEM _globbed ${_fixture_sources})
    endif()
    list(APPEND _srcs ${_globbed})
  endif()
  add_executable(${T_NAME} ${_srcs})
  set_property(GLOBAL APPEND PROPERTY LW_TEST_PROGRAMS ${T_NAME})
  lw_sdk_internals(T_LIBS)
  target_link_libraries(${T_NAME} PRIVATE ${T_FIXTURES} ${T_LIBS} lwtestsupport GTest::gtest GTest::gmock
                                          Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE LW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  lw_precompile(${T_NAME} REUSE_FROM lwtestpch)
  # After each link the program lists its tests and registers one CTest test
  # per suite (cmake/gtest_suites.py); CTest reads the list at run time.
  set(_list "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_suites.cmake")
  add_custom_command(TARGET ${T_NAME} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                             python3 ${PROJECT_SOURCE_DIR}/cmake/gtest_suites.py $<TARGET_FILE:${T_NAME}> ${_list} 900
                             ${T_CONCURRENCY} --long ${T_LONG}
                     BYPRODUCTS ${_list}
                     VERBATIM)
  set(_include "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_include.cmake")
  file(WRITE "${_include}"
       "if(EXISTS \"${_list}\")\n  include(\"${_list}\")\nelse()\n"
       "  add_test(${T_NAME}_NOT_BUILT ${T_NAME}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include}")
endfunction()

# lw_include_roots(<target> <folder>... [PUBLIC <header>...])
# Gives TARGET an explicit include root holding only its own headers: every
# .h below FOLDERS (paths from the source root) is linked into
# <build>/include/<target>/ at the same path, so `#include "platform/x/Y.h"`
# reads as before. Headers in a detail/ folder are internal, and with PUBLIC
# so is every header outside the given ones and what they include: those
# are linked into <build>/include-internal/<target>/ instead, which only
# TARGET's own sources and the targets linking <target>_internal (tests,
# benchmarks) see.
function(lw_include_roots target)
  cmake_parse_arguments(PARSE_ARGV 1 R "" "" "PUBLIC")
  set(_public "${PROJECT_BINARY_DIR}/include/${target}")
  set(_internal "${PROJECT_BINARY_DIR}/include-internal/${target}")
  set(_public_headers)
  set(_public_set)
  if(R_PUBLIC)
    lw_header_closure(_public_set ${R_PUBLIC})
  endif()
  file(REMOVE_RECURSE "${_public}" "${_internal}")
  file(MAKE_DIRECTORY "${_public}" "${_internal}")
  foreach(_folder ${R_UNPARSED_ARGUMENTS})
    file(GLOB_RECURSE _headers CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}"
         "${PROJECT_SOURCE_DIR}/${_folder}/*.h")
    foreach(_header ${_headers})
      if(_header MATCHES "(^|/)detail/" OR (R_PUBLIC AND NOT _header IN_LIST _public_set))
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

# lw_precompile(<target> [TESTS] [REUSE_FROM <other>])
# Precompiles the standard and runtime headers nearly every unit of TARGET
# includes (with TESTS, GoogleTest's too), or reuses OTHER's precompiled
# header when the two compile alike. Off with -DLW_PCH=OFF.
function(lw_precompile target)
  if(NOT LW_PCH)
    return()
  endif()
  cmake_parse_arguments(P "TESTS" "REUSE_FROM" "" ${ARGN})
  if(P_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${P_REUSE_FROM})
    return()
  endif()
  set(_headers
      <algorithm> <atomic> <cstdint> <cstring> <functional> <map> <memory> <mutex> <optional> <set>
      <string> <string_view> <utility> <vector>
      <platform/runtime/Object.h> <platform/runtime/Class.h> <platform/runtime/Message.h>
      <platform/runtime/ClassBuilder.h> <platform/runtime/RootMessages.h>
      <platform/foundation/Bytes.h> <platform/foundation/Plist.h> <platform/foundation/Format.h>)
  if(P_TESTS)
    list(APPEND _headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()

# lw_sdk_internals(<list variable>)
# Tests of the SDK see its internal headers: a LIBS list naming lanternway
# gains lanternway_internal.
macro(lw_sdk_internals libs)
  if("lanternway" IN_LIST ${libs})
    list(APPEND ${libs} lanternway_internal)
  endif()
endmacro()

# lw_add_test_fixture(<name> SOURCES ... LIBS ...)
# Test code that several test programs share, compiled once as an object
# library that each program names in FIXTURES.
function(lw_add_test_fixture name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  list(TRANSFORM F_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  add_library(${name} OBJECT ${F_SOURCES})
  lw_sdk_internals(F_LIBS)
  target_link_libraries(${name} PUBLIC ${F_LIBS} lwtestsupport GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE LW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set_property(GLOBAL APPEND PROPERTY LW_FIXTURE_SOURCES ${F_SOURCES})
endfunction()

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

# For the folder that calls it (tests, benchmarks): in a sanitizer tree its
# own sources compile without optimisation, line tables or UBSan. They only
# drive the libraries, which keep all three (see the top CMakeLists.txt);
# AddressSanitizer stays, as a precompiled header needs. This halves their
# compile time and leaves run time as it was.
macro(lw_drive_sources_lightly)
  if(LW_SANITIZE STREQUAL "address" OR LW_SANITIZE STREQUAL "thread")
    add_compile_options(-O0 -g0)
    if(LW_SANITIZE STREQUAL "address")
      add_compile_options(-fno-sanitize=undefined)
    endif()
  endif()
endmacro()

# Writes <build tree>/built-files.txt: each target that makes a file, and
# the file, one "target<TAB>path" a line. scripts/test-targets.py reads it
# to find the targets a check's command runs, whatever the generator (a
# multi-configuration generator gets none: a file has a path per
# configuration there). Call it last, once every target exists.
function(lw_write_built_files)
  get_property(_multi GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(_multi)
    return()
  endif()
  lw_project_directories(_dirs)
  set(_lines "")
  foreach(_dir ${_dirs})
    get_property(_targets DIRECTORY "${_dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target ${_targets})
      get_target_property(_type ${_target} TYPE)
      if(_type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|STATIC_LIBRARY|MODULE_LIBRARY)$")
        string(APPEND _lines "${_target}\t$<TARGET_FILE:${_target}>\n")
      endif()
    endforeach()
  endforeach()
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/built-files.txt" CONTENT "${_lines}")
endfunction()
