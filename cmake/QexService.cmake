# The systemd service of the network server: its unit, its settings file and
# the Debian package's maintainer scripts (all in packaging/).
#
# The unit names the installed qexsrv and the settings file by absolute
# paths, so both are worked out when installing, from the prefix of that
# install: /usr (the package) puts the settings in /etc/default, any other
# prefix in PREFIX/etc/default.

set(QEX_SERVICE_SOURCE_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(QEX_SERVICE_UNIT_DIR lib/systemd/system)

install(CODE "
  set(qexPrefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(qexPrefix STREQUAL \"/usr\")
    set(qexDefaultsDir /etc/default)
  else()
    set(qexDefaultsDir \"\${qexPrefix}/etc/default\")
  endif()
  set(QEXSRV_PROGRAM \"\${qexPrefix}/${CMAKE_INSTALL_BINDIR}/qexsrv\")
  set(QEXSRV_DEFAULTS \"\${qexDefaultsDir}/qexsrv\")
  configure_file(\"${QEX_SERVICE_SOURCE_DIR}/qexsrv.service.in\"
                 \"${CMAKE_BINARY_DIR}/packaging/qexsrv.service\" @ONLY)
  file(INSTALL DESTINATION \"\${qexPrefix}/${QEX_SERVICE_UNIT_DIR}\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES \"${CMAKE_BINARY_DIR}/packaging/qexsrv.service\")
  file(INSTALL DESTINATION \"\${qexDefaultsDir}\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       RENAME qexsrv FILES \"${QEX_SERVICE_SOURCE_DIR}/qexsrv.default\")
")

# dpkg keeps an edited settings file across upgrades and removes it on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${QEX_SERVICE_SOURCE_DIR}/postinst
    ${QEX_SERVICE_SOURCE_DIR}/prerm
    ${QEX_SERVICE_SOURCE_DIR}/postrm
    ${QEX_SERVICE_SOURCE_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# postinst creates the system user with adduser; the shared libraries'
# dependencies are added to this list.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
