# The C++ runtime as a shared library of the project's own (off by default).
#
# Debian's libstdc++.so binds its own symbols at every start through the
# loader's symbol lookups: about 1.7 million instructions of a run that
# does little else.  With QEX_OWN_CXX_RUNTIME the same runtime, Debian's
# libstdc++.a whole, becomes libqexcxxrt.so, linked with -Bsymbolic so that
# it binds its own references when it is linked; every program and library
# of the project uses it in place of libstdc++.so, so the process still has
# one C++ runtime that the classes and command libraries share.  Not with
# the sanitizers (their allocator must see every new and delete), and no
# other object in the process may bring libstdc++.so: programs that link a
# C++ library of the system (Google Benchmark) keep the shared runtime.
option(QEX_OWN_CXX_RUNTIME "Link the C++ runtime as the project's own shared library" OFF)
if(QEX_OWN_CXX_RUNTIME)
  if(QEX_SANITIZE)
    message(FATAL_ERROR "QEX_OWN_CXX_RUNTIME does not go with QEX_SANITIZE")
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
                  OUTPUT_VARIABLE QEX_LIBSTDCXX_ARCHIVE OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${QEX_LIBSTDCXX_ARCHIVE}")
    message(FATAL_ERROR "QEX_OWN_CXX_RUNTIME needs libstdc++.a (the compiler's -dev package)")
  endif()
  add_library(qexcxxrt SHARED ${CMAKE_CURRENT_LIST_DIR}/cxxrt/qexcxxrt.c)
  set_target_properties(qexcxxrt PROPERTIES LINKER_LANGUAGE CXX)
  # Among the libraries, so that it comes after the -Bsymbolic-functions of
  # every shared library: the data references are bound too.  Its thousands
  # of relative relocations packed (DT_RELR, glibc 2.36 on).
  target_link_libraries(qexcxxrt PRIVATE
    -Wl,--whole-archive ${QEX_LIBSTDCXX_ARCHIVE} -Wl,--no-whole-archive -Wl,-Bsymbolic -Wl,-z,pack-relative-relocs)
  # A runtime bound inside itself must be the only home of its objects (the
  # standard streams, the facets' ids): the programs reach them through the
  # global offset table, as libraries do, and never copy them into
  # themselves as position-independent executables otherwise would.
  set(CMAKE_C_COMPILE_OPTIONS_PIE ${CMAKE_C_COMPILE_OPTIONS_PIC})
  set(CMAKE_CXX_COMPILE_OPTIONS_PIE ${CMAKE_CXX_COMPILE_OPTIONS_PIC})
  qex_versioned_library(qexcxxrt)
  # Every target made from here on links it ahead of the driver's -lstdc++,
  # which --as-needed then leaves out.
  link_libraries(qexcxxrt)
endif()
