# Where the programs and their files go on a Linux system, and the Debian
# package made of them (scripts/package runs cpack).
#
#   /usr/lib/quillmark/       Quillmark, qmservice, qmhub, qmctl, qmcrypt, qmsim, main.xml
#   /usr/lib/systemd/user/    quillmark.service (the window-less service; not enabled)
#   /usr/bin/                 qmhub, qmctl, qmsim, quillmark (links into the folder above)
#   /etc/quillmark/config.ini the values of the build (an example; a conffile,
#                             root:quillmark 0640 once the postinst ran)
#   /usr/share/applications/  quillmark.desktop, quillmark-hub.desktop (URL scheme)
#   /usr/share/icons/hicolor/ the icon in the usual sizes
#   /usr/share/man/man1/      quillmark.1, qmhub.1, qmctl.1, qmsim.1 (gzipped)
#   /usr/share/doc/quillmark/ copyright, changelog.gz
#   /usr/share/lintian/overrides/quillmark
#
# The stand-in printer-maker libraries are test peers and are not installed.
include(GNUInstallDirs)

set(QM_PROGRAM_DIR lib/quillmark)
# The package's prefix, which the desktop entries name; the configuration is
# always /etc/quillmark (the programs look there).
set(QM_PACKAGE_PREFIX /usr)
set(QM_SYSTEM_CONFIG_DIR /etc/quillmark)

# The URL scheme a web page's link uses to run "qmhub /print": the key
# "urlscheme" of the config.ini that is packaged, else "quillmark".
set(QM_CONFIG_INI ${CMAKE_SOURCE_DIR}/packaging/config.ini CACHE FILEPATH
    "config.ini installed as /etc/quillmark/config.ini")
set(QM_URL_SCHEME quillmark)
if(EXISTS ${QM_CONFIG_INI})
  file(STRINGS ${QM_CONFIG_INI} _scheme REGEX "^[ \t]*urlscheme[ \t]*=")
  if(_scheme)
    list(GET _scheme 0 _scheme)
    string(REGEX REPLACE "^[ \t]*urlscheme[ \t]*=[ \t]*([A-Za-z][A-Za-z0-9+.-]*).*$" "\\1" _scheme "${_scheme}")
    if(_scheme MATCHES "^[A-Za-z][A-Za-z0-9+.-]*$")
      string(TOLOWER ${_scheme} QM_URL_SCHEME)
    endif()
  endif()
endif()

foreach(program Quillmark qmservice qmhub qmctl qmcrypt qmsim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${QM_PROGRAM_DIR})
  endif()
endforeach()
# "quillmark --service" for a user who wants it: systemctl --user enable --now quillmark
install(FILES ${CMAKE_SOURCE_DIR}/packaging/quillmark.service DESTINATION lib/systemd/user)
configure_file(${CMAKE_SOURCE_DIR}/packaging/main.xml.in ${CMAKE_BINARY_DIR}/packaging/main.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/main.xml DESTINATION ${QM_PROGRAM_DIR})
# config.ini holds the signing secret and the service password: not for every
# account. The postinst gives it to the group quillmark, which cannot be
# named here (it does not exist where the package is built).
install(FILES ${QM_CONFIG_INI} DESTINATION ${QM_SYSTEM_CONFIG_DIR} RENAME config.ini
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)

# Relative links on the PATH, made here and installed as links.
set(_links ${CMAKE_BINARY_DIR}/packaging/bin)
file(MAKE_DIRECTORY ${_links})
foreach(pair "qmhub:qmhub" "qmctl:qmctl" "qmsim:qmsim" "quillmark:Quillmark")
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 _name)
  list(GET pair 1 _target)
  file(CREATE_LINK ../${QM_PROGRAM_DIR}/${_target} ${_links}/${_name} SYMBOLIC)
  install(FILES ${_links}/${_name} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# Desktop entries: the window, and qmhub as the handler of the URL scheme.
set(QM_INSTALLED_PROGRAM_DIR ${QM_PACKAGE_PREFIX}/${QM_PROGRAM_DIR})
configure_file(${CMAKE_SOURCE_DIR}/packaging/quillmark.desktop.in
               ${CMAKE_BINARY_DIR}/packaging/quillmark.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/quillmark-hub.desktop.in
               ${CMAKE_BINARY_DIR}/packaging/quillmark-hub.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/quillmark.desktop ${CMAKE_BINARY_DIR}/packaging/quillmark-hub.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
file(GLOB _icons ${CMAKE_SOURCE_DIR}/packaging/icons/*/quillmark.png)
foreach(icon ${_icons})
  get_filename_component(_size ${icon} DIRECTORY)
  get_filename_component(_size ${_size} NAME)
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps)
endforeach()

# Debian's documentation files: copyright and a compressed changelog; the
# manual pages of the commands on the PATH, compressed as Debian has them
# (-n: no name or time inside, so a rebuild makes the same file).
set(_doc ${CMAKE_INSTALL_DATADIR}/doc/quillmark)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${_doc})
find_program(QM_GZIP gzip)
if(QM_GZIP)
  set(_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${_changelog}
                     COMMAND ${QM_GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${_changelog}
                     DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
  add_custom_target(qm_changelog ALL DEPENDS ${_changelog})
  install(FILES ${_changelog} DESTINATION ${_doc})

  set(_pages)
  foreach(page quillmark qmhub qmctl qmsim)
    set(_page ${CMAKE_BINARY_DIR}/packaging/man/${page}.1)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${page}.1.in ${_page} @ONLY)
    add_custom_command(OUTPUT ${_page}.gz COMMAND ${QM_GZIP} -9nc ${_page} > ${_page}.gz
                       DEPENDS ${_page} VERBATIM)
    list(APPEND _pages ${_page}.gz)
  endforeach()
  add_custom_target(qm_man ALL DEPENDS ${_pages})
  install(FILES ${_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Tags of lintian that are wrong for this package, each said why in the file.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quillmark)

# scripts/package builds the programs first; installing does not build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillmark")
set(CPACK_PACKAGE_CONTACT "Quillmark <quillmark@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prints fiscal receipts for a web sales service")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillmark prints fiscal receipts and invoices on Polish fiscal printers\n(Thermal, Posnet, Novitus XML, Elzab, Farex, Emar) for a web sales\nservice. A web page starts a print through qmhub or its URL scheme.\nThe package also holds qmctl (the printer from the command line),\nqmcrypt (encrypted templates) and qmsim (a virtual fiscal printer).")
set(CPACK_PACKAGING_INSTALL_PREFIX ${QM_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside what the programs link: the certificates the HTTPS calls check, and
# addgroup for the postinst.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, ca-certificates")
# Qt's own texts (buttons, network errors) in Polish.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
# conffiles 0644, the postinst 0755. No postrm: on purge nothing of the
# shop's goes (packaging/postinst.in says why).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA)
foreach(file conffiles postinst)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${file}.in ${CMAKE_BINARY_DIR}/packaging/${file} @ONLY)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/${file})
endforeach()
include(CPack)
