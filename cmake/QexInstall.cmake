# Install tree, packages for developers (CMake and pkg-config) and the
# Debian package.  The install tree keeps the build tree's layout: programs
# in bin/, libraries in lib/, catalogues in share/qex/messages/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QEX_PACKAGE QexAddsystem)
set(QEX_CMAKE_DIR ${QEX_LIB_SUBDIR}/cmake/${QEX_PACKAGE})
set(QEX_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/qex)

install(TARGETS qexcli qexsrv qexkey RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# What a sibling command links: the command library with the classes its
# interface names, the loader it registers with and the host services; the
# trace and crypto layers come along as the command library's own needs.
install(TARGETS addsystem qexcls qexldr qexhost qextrc qexcry EXPORT ${QEX_PACKAGE}Targets
        LIBRARY DESTINATION ${QEX_LIB_SUBDIR})
if(QEX_OWN_CXX_RUNTIME)
  install(TARGETS qexcxxrt EXPORT ${QEX_PACKAGE}Targets LIBRARY DESTINATION ${QEX_LIB_SUBDIR})
endif()

# The interfaces of the command library and the classes, as declared with
# qex_interface_headers; the build tree lays them out the same way.
foreach(target addsystem qexcls)
  get_target_property(root ${target} QEX_INTERFACE_ROOT)
  get_target_property(headers ${target} QEX_INTERFACE_HEADERS)
  foreach(header IN LISTS headers)
    get_filename_component(subdir "${header}" DIRECTORY)
    install(FILES ${root}/${header} DESTINATION ${QEX_INCLUDE_DIR}/${subdir})
  endforeach()
endforeach()
install(FILES
          platform/hostsvc/include/qexclihost.h
          common/include/qexcommon.h
          platform/hostsvc/include/qexhost.h
          platform/loader/include/zabc.h
        DESTINATION ${QEX_INCLUDE_DIR})

install(DIRECTORY ${QEX_MESSAGE_DIR}/ DESTINATION ${QEX_MESSAGE_SUBDIR}
        FILES_MATCHING PATTERN "*.xml")
install(FILES man/qexcli.1 man/qexsrv.1 man/qexkey.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The schema of --output json, for the programs that read it.
install(FILES docs/output.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/qex)
install(FILES CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qexaddsystem)
install(FILES completion/qexcli completion/qexsrv
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# pkg-config: the prefix is found from the .pc file itself, so a staged or
# moved tree works as well as the installed one.
configure_file(cmake/qexaddsystem.pc.in ${CMAKE_BINARY_DIR}/qexaddsystem.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qexaddsystem.pc DESTINATION ${QEX_LIB_SUBDIR}/pkgconfig)

install(EXPORT ${QEX_PACKAGE}Targets NAMESPACE qex:: DESTINATION ${QEX_CMAKE_DIR})
configure_package_config_file(cmake/${QEX_PACKAGE}Config.cmake.in
  ${CMAKE_BINARY_DIR}/${QEX_PACKAGE}Config.cmake INSTALL_DESTINATION ${QEX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/${QEX_PACKAGE}ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/${QEX_PACKAGE}Config.cmake
              ${CMAKE_BINARY_DIR}/${QEX_PACKAGE}ConfigVersion.cmake
        DESTINATION ${QEX_CMAKE_DIR})

include(cmake/QexService.cmake)

set(CPACK_PACKAGE_NAME qexaddsystem)
set(CPACK_PACKAGE_VENDOR "QEX project")
set(CPACK_PACKAGE_CONTACT "QEX project <qex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "addsystem command of the QEX administration CLI, with its host and a simulated server")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are inside the package; dpkg-shlibdeps finds them here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/${QEX_LIB_SUBDIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
