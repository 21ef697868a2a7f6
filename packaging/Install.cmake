# Install rules and the Debian packages (make package: CPack DEB, one package per component):
#   nimbrelwin-cli  the program without a window (/usr/bin/nimbrelwin-cli), nimbrel-mkimage, the
#                   boot-time unit with its maintainer scripts and the state folder, the manual
#                   pages, documentation and example benches; needs neither Qt nor X.
#   nimbrelwin      the program with its window (/usr/bin/nimbrelwin), its manual page, the
#                   desktop entry and the polkit policy; depends on nimbrelwin-cli.
include(GNUInstallDirs)

set(NIMBREL_VERSION ${PROJECT_VERSION})
# The Debian revision: 2 since the files moved into nimbrelwin-cli.
set(NIMBREL_DEBIAN_REVISION 2)
set(NIMBREL_PACKAGE_VERSION ${PROJECT_VERSION}-${NIMBREL_DEBIAN_REVISION})
set(NIMBREL_STORE_DIR /var/lib/nimbrelwin)
# The desktop entry's working directory: orvikupd.ini and VeskVersion.txt land here.
set(NIMBREL_WORK_DIR ${NIMBREL_STORE_DIR}/work)
set(NIMBREL_DATA_DIR ${CMAKE_INSTALL_FULL_DATADIR}/nimbrelwin)
# Documentation, examples and the state belong to the command-line package, which the window's
# package depends on.
set(NIMBREL_DOC_DEST ${CMAKE_INSTALL_DATADIR}/doc/nimbrelwin-cli)
set(NIMBREL_DOC_DIR ${CMAKE_INSTALL_FULL_DATADIR}/doc/nimbrelwin-cli)
set(NIMBREL_UNIT_DIR lib/systemd/system)
# The project's role address (not a person's): the package's Maintainer.
set(NIMBREL_MAINTAINER "NimbrelWin maintainers <maintainers@nimbrelwin.invalid>")
string(TIMESTAMP NIMBREL_YEAR "%Y" UTC)

set(pkg ${CMAKE_BINARY_DIR}/packaging)
foreach(f nimbrelwin.desktop nimbrelwin.policy nimbrelwin-power-settings.service copyright
          changelog.Debian)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${f}.in ${pkg}/${f} @ONLY)
endforeach()
foreach(f postinst postrm)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${f}.in ${pkg}/${f} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
# One manual page source for both programs: nimbrelwin(1) and nimbrelwin-cli(1).
set(NIMBREL_MAN_PROGRAM nimbrelwin)
set(NIMBREL_MAN_OTHER nimbrelwin\\-cli)
set(NIMBREL_MAN_WINDOW "")
configure_file(${CMAKE_SOURCE_DIR}/packaging/nimbrelwin.1.in ${pkg}/nimbrelwin.1 @ONLY)
set(NIMBREL_MAN_PROGRAM nimbrelwin\\-cli)
set(NIMBREL_MAN_OTHER nimbrelwin)
configure_file(${CMAKE_SOURCE_DIR}/packaging/nimbrelwin.1.in ${pkg}/nimbrelwin-cli.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/nimbrel-mkimage.1.in ${pkg}/nimbrel-mkimage.1 @ONLY)

# Manual pages and the Debian changelog are installed compressed, as Debian's policy asks
# (gzip -n: no name or time stamp inside, so the package builds the same twice).
set(gz_files)
foreach(f nimbrelwin.1 nimbrelwin-cli.1 nimbrel-mkimage.1 changelog.Debian)
  add_custom_command(OUTPUT ${pkg}/${f}.gz
                     COMMAND gzip -9nc ${pkg}/${f} > ${pkg}/${f}.gz
                     DEPENDS ${pkg}/${f} VERBATIM)
  list(APPEND gz_files ${pkg}/${f}.gz)
endforeach()
add_custom_target(nimbrel_compressed_docs ALL DEPENDS ${gz_files})

# ---- nimbrelwin-cli --------------------------------------------------------------------------
if(TARGET nimbrelwin-cli)
  install(TARGETS nimbrelwin-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
endif()
if(TARGET mkimage)
  install(PROGRAMS $<TARGET_FILE:mkimage> DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME nimbrel-mkimage COMPONENT cli)
  # install(PROGRAMS) is not stripped with the targets: do it here when stripping is asked.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/nimbrel-mkimage\"
        RESULT_VARIABLE nimbrel_strip_result)
      if(NOT nimbrel_strip_result EQUAL 0)
        message(FATAL_ERROR \"cannot strip nimbrel-mkimage\")
      endif()
    endif()" COMPONENT cli)
endif()
install(FILES ${pkg}/nimbrelwin-cli.1.gz ${pkg}/nimbrel-mkimage.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${pkg}/nimbrelwin-power-settings.service DESTINATION ${NIMBREL_UNIT_DIR}
        COMPONENT cli)
install(FILES README.md DESTINATION ${NIMBREL_DOC_DEST} COMPONENT cli)
# Beside the README as in the sources, so that its links lead somewhere.
install(FILES docs/operating.md docs/packaging.md docs/performance.md docs/bench-format.md
              docs/report-format.md docs/report.schema.json docs/signed-images.md
        DESTINATION ${NIMBREL_DOC_DEST}/docs COMPONENT cli)
install(FILES ${pkg}/copyright ${pkg}/changelog.Debian.gz DESTINATION ${NIMBREL_DOC_DEST}
        COMPONENT cli)
# The Ansible role and playbook for a line of machines, with their README.
install(DIRECTORY ansible/ DESTINATION ${NIMBREL_DOC_DEST}/ansible COMPONENT cli)
# Outside /usr/share/doc, which minimal systems leave out.
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/nimbrelwin/examples
        COMPONENT cli FILES_MATCHING PATTERN "*.json")

# ---- nimbrelwin --------------------------------------------------------------------------------
install(TARGETS nimbrelwin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)
install(FILES ${pkg}/nimbrelwin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT gui)
install(FILES ${pkg}/nimbrelwin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT gui)
install(FILES ${pkg}/nimbrelwin.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions
        RENAME org.nimbrelwin.policy COMPONENT gui)
install(FILES ${pkg}/copyright ${pkg}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/nimbrelwin COMPONENT gui)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli gui)
set(CPACK_PACKAGE_NAME nimbrelwin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${NIMBREL_DEBIAN_REVISION})
set(CPACK_PACKAGE_VENDOR "NimbrelWin developers")
set(CPACK_PACKAGE_CONTACT "${NIMBREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NIMBREL_MAINTAINER}")
# The program files carry no debug information in the packages.
set(CPACK_STRIP_FILES ON)
# The configured prefix (make package uses /usr), so the paths inside the files match.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# Descriptions: a synopsis, then the extended text in lines of at most 80 characters.
set(nimbrel_about
    "Finds the Orvik PCI Express SATA controllers, shows the firmware version
each one reports and its SPI flash part, and erases or rewrites that flash
from a firmware image, with blank check, read-back verify and three attempts.
It also keeps the controllers' runtime power-management setting across
reboots, and runs on a simulated bench without controllers.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME nimbrelwin-cli)
set(CPACK_DEBIAN_CLI_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "Orvik SATA controller flash tool for scripts and line servers
${nimbrel_about}

This package holds the command-line program nimbrelwin-cli (no window, no
graphical libraries), the image builder nimbrel-mkimage and the boot-time unit
that applies the stored power settings.")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA ${pkg}/postinst ${pkg}/postrm)
# Its files (image builder, unit, manual pages, documentation, examples) came with nimbrelwin
# before the split.
set(CPACK_DEBIAN_CLI_PACKAGE_BREAKS "nimbrelwin (<< 1.2.4.4-2)")
set(CPACK_DEBIAN_CLI_PACKAGE_REPLACES "nimbrelwin (<< 1.2.4.4-2)")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME nimbrelwin)
set(CPACK_DEBIAN_GUI_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_GUI_DESCRIPTION
    "Orvik SATA controller flash tool with a window
${nimbrel_about}

This package holds the program with its window, nimbrelwin, started from the
desktop with administrator rights through pkexec.")
# Added to what dpkg-shlibdeps finds in the linked libraries: the command-line package, the
# desktop entry's launcher and the window's display plugins, which are loaded at run time.
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "nimbrelwin-cli (= ${NIMBREL_PACKAGE_VERSION}), pkexec")
if(TARGET nimbrel_qt)
  string(APPEND CPACK_DEBIAN_GUI_PACKAGE_DEPENDS ", qt6-qpa-plugins")
  set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "fonts-wqy-microhei")
endif()
include(CPack)
