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
foreach(_header IN LISTS HEADERS)
  file(WRITE "${_probe}" "#include \"${_header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -E ${REACHABLE} ${_probe} RESULT_VARIABLE _rc OUTPUT_QUIET
                  ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    string(APPEND _failures "${_header} is not found through its own roots:\n${_err}\n")
  endif()
  execute_process(COMMAND ${CXX} -std=c++20 -E ${PUBLIC} ${_probe} RESULT_VARIABLE _rc OUTPUT_QUIET
                  ERROR_VARIABLE _err)
  if(_rc EQUAL 0 OR NOT _err MATCHES "${_header}: No such file or directory")
    string(APPEND _failures "${_header} is reachable through the public roots\n")
  endif()
endforeach()
file(REMOVE "${_probe}")
if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
