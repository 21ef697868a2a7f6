# Install rules and the Debian package (make package: CPack DEB).
include(GNUInstallDirs)

set(NIMBREL_VERSION ${PROJECT_VERSION})
set(NIMBREL_STORE_DIR /var/lib/nimbrelwin)
# The desktop entry's working directory: orvikupd.ini and VeskVersion.txt land here.
set(NIMBREL_WORK_DIR ${NIMBREL_STORE_DIR}/work)
set(NIMBREL_DATA_DIR ${CMAKE_INSTALL_FULL_DATADIR}/nimbrelwin)
# The package's name, not the project's, names its documentation folder.
set(NIMBREL_DOC_DEST ${CMAKE_INSTALL_DATADIR}/doc/nimbrelwin)
set(NIMBREL_DOC_DIR ${CMAKE_INSTALL_FULL_DATADIR}/doc/nimbrelwin)
set(NIMBREL_UNIT_DIR lib/systemd/system)

set(pkg ${CMAKE_BINARY_DIR}/packaging)
foreach(f nimbrelwin.desktop nimbrelwin.policy nimbrelwin-power-settings.service nimbrelwin.1)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${f}.in ${pkg}/${f} @ONLY)
endforeach()
foreach(f postinst postrm)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${f}.in ${pkg}/${f} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

install(TARGETS nimbrelwin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET mkimage)
  install(PROGRAMS $<TARGET_FILE:mkimage> DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME nimbrel-mkimage)
endif()
install(FILES ${pkg}/nimbrelwin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${pkg}/nimbrelwin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${pkg}/nimbrelwin.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions
        RENAME org.nimbrelwin.policy)
install(FILES ${pkg}/nimbrelwin-power-settings.service DESTINATION ${NIMBREL_UNIT_DIR})
install(FILES README.md docs/bench-format.md DESTINATION ${NIMBREL_DOC_DEST})
install(FILES docs/report-format.md docs/report.schema.json DESTINATION ${NIMBREL_DOC_DEST})
# The Ansible role and playbook for a line of machines, with their README.
install(DIRECTORY ansible/ DESTINATION ${NIMBREL_DOC_DEST}/ansible)
# Outside /usr/share/doc, which minimal systems leave out.
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/nimbrelwin/examples
        FILES_MATCHING PATTERN "*.json")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nimbrelwin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "NimbrelWin developers")
set(CPACK_PACKAGE_CONTACT "NimbrelWin developers <nimbrelwin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Show and rewrite the SPI flash firmware of Orvik SATA controllers")
set(CPACK_PACKAGE_DESCRIPTION
    "Finds the Orvik PCI Express SATA controllers, shows the firmware version each one reports \
and its SPI flash part, and erases or rewrites that flash from a firmware image, in a window \
or headless. Also keeps the controllers' runtime power-management setting across reboots, and \
runs on a simulated bench without controllers.")
# The program files carry no debug information in the package.
set(CPACK_STRIP_FILES ON)
# The configured prefix (make package uses /usr), so the paths inside the files match.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Added to what dpkg-shlibdeps finds in the linked libraries: the desktop entry's launcher and
# the window's display plugins, which are loaded at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec")
if(TARGET nimbrel_qt)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkg}/postinst ${pkg}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
