# Shared CMake helpers.

# Shared libraries refuse undefined symbols, except where clang's sanitizer
# runtime lives only in the executable and fills them in at load time.
if(QEX_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(QEX_LINK_NO_UNDEFINED "")
else()
  set(QEX_LINK_NO_UNDEFINED -Wl,--no-undefined)
endif()

# qex_versioned_library(NAME): the soname libNAME.so.1 on the file
# libNAME.so.1.0.0, found beside itself once installed.
function(qex_versioned_library name)
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
endfunction()

# qex_platform_library(NAME SOURCES...): a platform layer as a shared
# library that exports its interface and hides the rest.
function(qex_platform_library name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name} PRIVATE ${QEX_LINK_NO_UNDEFINED})
  qex_versioned_library(${name})
endfunction()

# qex_gtest(NAME [EXACT_HEAP] SOURCES... LIBS libs...): a GoogleTest
# executable under CTest.  EXACT_HEAP runs it without the C library's
# per-thread cache of freed blocks, which the allocator's figures count as
# in use: readings of the heap around a run are then exact.
function(qex_gtest name)
  cmake_parse_arguments(ARG "EXACT_HEAP" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set(heap "")
  if(ARG_EXACT_HEAP)
    set(heap ENVIRONMENT_MODIFICATION "GLIBC_TUNABLES=set:${QEX_EXACT_HEAP_TUNABLE}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QEX_MSG_DIR=${QEX_MESSAGE_DIR}" ${heap})
endfunction()

# The C library setting that EXACT_HEAP runs a test with.
set(QEX_EXACT_HEAP_TUNABLE "glibc.malloc.tcache_count=0")

# qex_static_archive(TARGET NAME DEPS...): an imported target for
# the Debian static archive libNAME.a.  The programs link the largest of
# their libraries this way: a shared copy would cost every run its load
# and its symbol relocations (they are bound at start-up).
function(qex_static_archive target name)
  find_library(${target}_ARCHIVE NAMES lib${name}.a REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${${target}_ARCHIVE}
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

# qex_interface_headers(TARGET ROOT HEADERS...): HEADERS, named relative to
# ROOT, are the whole of what TARGET's users may include.  In the build tree
# they are reached through forwarding headers laid out as they are installed
# under include/qex/, so the rest of ROOT stays out of every user's search
# path; QexInstall.cmake installs the same list.
function(qex_interface_headers target root)
  set(tree ${CMAKE_BINARY_DIR}/interface/${target})
  foreach(header IN LISTS ARGN)
    file(CONFIGURE OUTPUT ${tree}/${header} @ONLY
         CONTENT "/* Generated: the interface header ${header} of ${target}. */\n#include \"${root}/${header}\"\n")
  endforeach()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${tree}>
                                              $<INSTALL_INTERFACE:include/qex>)
  set_target_properties(${target} PROPERTIES QEX_INTERFACE_ROOT ${root}
                                             QEX_INTERFACE_HEADERS "${ARGN}")
endfunction()

# Where the common constants live, for targets that must not link qexcommon
# (an installed library's exported interface).
set(QEX_COMMON_INCLUDE_DIR ${CMAKE_SOURCE_DIR}/common/include)

# qex_common_constant(NAME OUT): OUT becomes the text of the string constant
# NAME of qexcommon.h, so that the build names a file as the code does.
function(qex_common_constant name out)
  file(STRINGS ${QEX_COMMON_INCLUDE_DIR}/qexcommon.h line REGEX "^#define ${name} \"[^\"]*\"$")
  if(NOT line MATCHES "\"([^\"]*)\"")
    message(FATAL_ERROR "qexcommon.h defines no string constant ${name}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
