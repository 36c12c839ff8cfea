# Fails when a header under DIR includes a header under FORBIDDEN (an
# include path prefix such as "CLI/"): that library then stays in its
# sources, out of everything that includes their headers.
#
#   cmake -DDIR=dir -DFORBIDDEN=prefix -P check_header_includes.cmake
foreach(input DIR FORBIDDEN)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "check_header_includes: ${input} not given")
  endif()
endforeach()
file(GLOB_RECURSE headers ${DIR}/*.h)
if(NOT headers)
  message(FATAL_ERROR "no header under ${DIR}; the check would check nothing")
endif()
string(REGEX REPLACE "([.+/])" "\\\\\\1" prefix "${FORBIDDEN}")
set(found "")
foreach(header IN LISTS headers)
  file(STRINGS ${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]${prefix}")
  if(lines)
    file(RELATIVE_PATH shown ${DIR} ${header})
    list(APPEND found "${shown}: ${lines}")
  endif()
endforeach()
if(found)
  list(JOIN found "\n" found)
  message(FATAL_ERROR "headers that include ${FORBIDDEN}:\n${found}")
endif()
list(LENGTH headers count)
message(STATUS "none of the ${count} headers under ${DIR} includes ${FORBIDDEN}")
