# The layering rules the configure step enforces: a library's internal
# interface is open to the folders named for it, and to nothing else.

# qex_internal_interface(TARGET FOLDERS...): TARGET opens a library's
# internal headers.  Only targets defined under the top-level FOLDERS may
# link it, directly or through other targets.
function(qex_internal_interface target)
  set_property(GLOBAL APPEND PROPERTY QEX_INTERNAL_INTERFACES ${target})
  set_property(TARGET ${target} PROPERTY QEX_INTERNAL_USERS ${ARGN})
endfunction()

# The targets defined in DIR and below it.
function(_qex_targets_below dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _qex_targets_below(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The targets of this build that TARGET links, directly or not.
function(_qex_linked_targets target out)
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      # A static library's private links are listed as $<LINK_ONLY:name>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT TARGET "${link}" OR link IN_LIST seen)
        continue()
      endif()
      get_target_property(imported ${link} IMPORTED)
      if(imported)
        continue()
      endif()
      list(APPEND seen ${link})
      list(APPEND pending ${link})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# qex_check_internal_interfaces(): fails the configure step when a target
# outside the allowed folders reaches an internal interface.
function(qex_check_internal_interfaces)
  get_property(internals GLOBAL PROPERTY QEX_INTERNAL_INTERFACES)
  if(NOT internals)
    return()
  endif()
  _qex_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    if(target IN_LIST internals)
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH where ${CMAKE_SOURCE_DIR} ${dir})
    string(REGEX REPLACE "/.*" "" folder "${where}")
    _qex_linked_targets(${target} linked)
    foreach(internal IN LISTS internals)
      get_target_property(allowed ${internal} QEX_INTERNAL_USERS)
      if(internal IN_LIST linked AND NOT folder IN_LIST allowed)
        list(JOIN allowed ", " shown)
        message(FATAL_ERROR "${target} (${where}) links ${internal}, the internal interface "
                            "open only to ${shown}; link the library's exported interface")
      endif()
    endforeach()
  endforeach()
endfunction()
