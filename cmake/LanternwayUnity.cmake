# Unity builds: each target's sources compile in batches, so the headers they
# share are parsed, and the templates they share instantiated, once a batch
# rather than once a file. Off with -DLW_UNITY=OFF (a single file's errors
# then read as that file's alone).
#
# Sources of one target share their file-local names (anonymous namespaces,
# statics, namespace aliases, using-directives) once batched, so those names
# are unique within a target. A file that cannot join a batch for another
# reason compiles on its own: it is listed in cmake/unity-separate.txt.

# Batches of up to 32 sources, even in size (lw_unity_balance: 17 sources
# make one batch, 40 make 20 + 20, not 32 + 8). The same 112 sources of the
# SDK library took 308 s of compile time in four batches against 316 s in
# seven, and a small remainder no longer compiles as a batch of its own; a
# batch of 28 library sources needs 1.2 GB, two cores still have enough
# batches to keep busy.
set(LW_UNITY_BATCH 32 CACHE STRING "Most sources per unity batch")

if(LW_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${LW_UNITY_BATCH})
endif()

# The directories of the project, the top one first.
function(lw_project_directories out)
  set(_dirs "${PROJECT_SOURCE_DIR}")
  set(_queue "${PROJECT_SOURCE_DIR}")
  while(_queue)
    list(POP_FRONT _queue _dir)
    get_property(_subs DIRECTORY "${_dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_subs})
    list(APPEND _queue ${_subs})
  endwhile()
  set(${out} ${_dirs} PARENT_SCOPE)
endfunction()

# Marks the listed files as compiled alone, in every directory that makes a
# target (source file properties are seen by the targets of their directory).
function(lw_unity_separate_files)
  if(NOT LW_UNITY)
    return()
  endif()
  file(STRINGS "${PROJECT_SOURCE_DIR}/cmake/unity-separate.txt" _lines REGEX "^[^#]")
  list(TRANSFORM _lines PREPEND "${PROJECT_SOURCE_DIR}/")
  lw_project_directories(_dirs)
  set_source_files_properties(${_lines} DIRECTORY ${_dirs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Gives every target batches of even size: as few batches as LW_UNITY_BATCH
# allows, the sources spread evenly over them. Call it last, once the
# separate files are marked.
function(lw_unity_balance)
  if(NOT LW_UNITY)
    return()
  endif()
  lw_project_directories(_dirs)
  foreach(_dir ${_dirs})
    get_property(_targets DIRECTORY "${_dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target ${_targets})
      get_target_property(_type ${_target} TYPE)
      if(_type STREQUAL "INTERFACE_LIBRARY" OR _type STREQUAL "UTILITY")
        continue()
      endif()
      get_target_property(_sources ${_target} SOURCES)
      set(_count 0)
      foreach(_source ${_sources})
        if(NOT _source MATCHES "\\.(cpp|cc|cxx)$")
          continue()
        endif()
        get_source_file_property(_alone "${_source}" TARGET_DIRECTORY ${_target} SKIP_UNITY_BUILD_INCLUSION)
        if(NOT _alone)
          math(EXPR _count "${_count} + 1")
        endif()
      endforeach()
      if(_count GREATER 0)
        math(EXPR _batches "(${_count} + ${LW_UNITY_BATCH} - 1) / ${LW_UNITY_BATCH}")
        math(EXPR _size "(${_count} + ${_batches} - 1) / ${_batches}")
        set_target_properties(${_target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${_size})
      endif()
    endforeach()
  endforeach()
endfunction()
