# Unity builds: each target's sources compile in batches, so the headers they
# share are parsed, and the templates they share instantiated, once a batch
# rather than once a file. Off with -DLW_UNITY=OFF (a single file's errors
# then read as that file's alone).
#
# Sources of one target share their file-local names (anonymous namespaces,
# statics, namespace aliases, using-directives) once batched, so those names
# are unique within a target. A file that cannot join a batch for another
# reason compiles on its own: it is listed in cmake/unity-separate.txt.

# Sixteen sources a batch cost an eighth less than eight over a whole
# sanitizer tree; two cores still have enough batches to keep busy.
set(LW_UNITY_BATCH 16 CACHE STRING "Sources per unity batch")

if(LW_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${LW_UNITY_BATCH})
endif()

# Marks the listed files as compiled alone, in every directory that makes a
# target (source file properties are seen by the targets of their directory).
function(lw_unity_separate_files)
  if(NOT LW_UNITY)
    return()
  endif()
  file(STRINGS "${PROJECT_SOURCE_DIR}/cmake/unity-separate.txt" _lines REGEX "^[^#]")
  list(TRANSFORM _lines PREPEND "${PROJECT_SOURCE_DIR}/")
  set(_dirs "${PROJECT_SOURCE_DIR}")
  set(_queue "${PROJECT_SOURCE_DIR}")
  while(_queue)
    list(POP_FRONT _queue _dir)
    get_property(_subs DIRECTORY "${_dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_subs})
    list(APPEND _queue ${_subs})
  endwhile()
  set_source_files_properties(${_lines} DIRECTORY ${_dirs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
