# cmake -DCXX=... -DNAME=<probe name> -DREACHABLE=<dir|dir...> -DPUBLIC=<dir|dir...> -DHEADERS=<header|header...>
#       -P CheckIncludeRoots.cmake
# Each header must be found through the REACHABLE include roots (its own
# library's and the tests') and must not be found through the PUBLIC roots,
# those a program using the libraries gets. Directory lists are joined with "|".
foreach(_var REACHABLE PUBLIC HEADERS)
  string(REPLACE "|" ";" ${_var} "${${_var}}")
endforeach()
list(TRANSFORM REACHABLE PREPEND "-I")
list(TRANSFORM PUBLIC PREPEND "-I")
set(_probe "${CMAKE_CURRENT_BINARY_DIR}/${NAME}.cpp")
set(_failures "")

# Found through its own roots, with everything it includes: one preprocessor
# run over all the headers, and one per header only when that run fails, to
# name the headers at fault.
function(_preprocess _source _includes _rc_var _err_var)
  file(WRITE "${_probe}" "${_source}")
  execute_process(COMMAND ${CXX} -std=c++20 -E ${_includes} ${_probe} RESULT_VARIABLE _rc OUTPUT_QUIET
                  ERROR_VARIABLE _err)
  set(${_rc_var} "${_rc}" PARENT_SCOPE)
  set(${_err_var} "${_err}" PARENT_SCOPE)
endfunction()
set(_all "")
foreach(_header IN LISTS HEADERS)
  string(APPEND _all "#include \"${_header}\"\n")
endforeach()
_preprocess("${_all}" "${REACHABLE}" _rc _err)
if(NOT _rc EQUAL 0)
  foreach(_header IN LISTS HEADERS)
    _preprocess("#include \"${_header}\"\n" "${REACHABLE}" _rc _err)
    if(NOT _rc EQUAL 0)
      string(APPEND _failures "${_header} is not found through its own roots:\n${_err}\n")
    endif()
  endforeach()
endif()

# Not found through the public roots: one run listing what the headers
# include, where a header that cannot be found stays listed by its bare name
# (-MG) instead of the path it was found at.
file(WRITE "${_probe}" "${_all}")
execute_process(COMMAND ${CXX} -std=c++20 -M -MG ${PUBLIC} ${_probe} RESULT_VARIABLE _rc OUTPUT_VARIABLE _deps
                ERROR_VARIABLE _err)
string(REPLACE "\\\n" " " _deps "${_deps}")
string(REPLACE "\n" " " _deps " ${_deps} ")
foreach(_header IN LISTS HEADERS)
  string(FIND "${_deps}" " ${_header} " _missing)
  if(NOT _rc EQUAL 0 OR _missing EQUAL -1)
    string(APPEND _failures "${_header} is reachable through the public roots\n${_err}")
  endif()
endforeach()
file(REMOVE "${_probe}")
if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
