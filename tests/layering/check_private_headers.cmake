# Compiles probes with the include flags of one target: the exported
# interface of the command library must compile, and every internal header
# of it must be out of reach under each name it could be included by.
#
#   cmake -DCOMPILER=c++ -DTARGET=name -DINCLUDES=dir|dir... -DINTERFACE=h|h...
#         -DINTERNAL=name|name... -DWORK=dir -P check_private_headers.cmake
# INTERNAL names the headers as a user could spell them ("x.h", "cli/x.h").
foreach(input COMPILER TARGET INCLUDES INTERFACE INTERNAL WORK)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "check_private_headers: ${input} not given")
  endif()
endforeach()
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" interface "${INTERFACE}")
string(REPLACE "|" ";" internal "${INTERNAL}")
set(flags -std=c++17 -fsyntax-only)
foreach(dir IN LISTS includes)
  list(APPEND flags -I${dir})
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# probe(NAME HEADERS...): compiles a source that includes HEADERS.
function(probe name)
  set(text "/* ${TARGET}: ${name} */\n")
  foreach(header IN LISTS ARGN)
    string(APPEND text "#include \"${header}\"\n")
  endforeach()
  file(WRITE ${WORK}/${name}.cpp "${text}")
  execute_process(COMMAND ${COMPILER} ${flags} ${WORK}/${name}.cpp
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(result ${result} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The control: without it a probe could fail for want of any header at all.
probe(interface ${interface})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TARGET} cannot compile the exported interface (${interface}) "
                      "with its own include flags:\n${out}")
endif()

set(number 0)
foreach(header IN LISTS internal)
  math(EXPR number "${number} + 1")
  probe(internal${number} ${interface} ${header})
  if(result EQUAL 0)
    message(FATAL_ERROR "${TARGET} can include the internal header \"${header}\": "
                        "the command library's private include directory reaches it")
  endif()
  string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "${header}")
  if(NOT out MATCHES "${pattern}'?:? (No such file or directory|file not found)")
    message(FATAL_ERROR "the probe of \"${header}\" for ${TARGET} failed for another "
                        "reason than the header being out of reach:\n${out}")
  endif()
endforeach()
message(STATUS "${TARGET}: the interface compiles; ${number} internal header names are out of reach")
