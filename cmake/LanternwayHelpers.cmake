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
