# Packages, made by CPack from the install rules (`cmake --build build --target package`):
#   Linux: a Debian package of the programs, their manual pages (compressed), the README, the
#          copyright file (with the licence), a changelog and the night's examples (the script,
#          a crontab line, a systemd service and timer); dpkg-shlibdeps works out its Depends.
#   Windows: a zip of the four programs, the night (nightly.cmd), the README and the licence
#          (LICENSE.txt).
# The DOS build makes its own package, a board's ZIP (packaging/dos).
# The components choose what each holds; a plain `cmake --install` installs only the programs
# and the uncompressed manual pages.
set(CPACK_PACKAGE_NAME sffiles-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prune bulletin-board file lists of files that are gone")
# The long description: lines of at most 80 columns, as Debian's tools show them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "corvane reads the SFFILES.BBS list of one file area, or of every area named\n"
       "in Corvane.Dat, and writes beside each list a pruned list that holds only the\n"
       "entries whose file is present. dremis and tolbek write the DOS batch that\n"
       "copies the pruned lists over the lists; sfapply carries out that batch\n"
       "itself, replacing a list only while its pruned list is still the list less\n"
       "the entries whose file is gone, so that no upload is lost. Paths are DOS\n"
       "paths, and drive letters name host directories.")
set(CPACK_PACKAGE_CONTACT "SFFILES tools maintainers <maintainers@sffiles-tools.example>")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/cpack_checks.cmake)
set(sffiles_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  # Unpacked, the zip makes one folder rather than scattering files.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENTS_ALL programs windows_readme)
  install(FILES README.md DESTINATION . COMPONENT windows_readme EXCLUDE_FROM_ALL)
  # The night for cmd.exe, with the CR LF line ends cmd.exe reads labels by.
  configure_file(examples/nightly.cmd ${CMAKE_BINARY_DIR}/packaging/nightly.cmd @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/nightly.cmd DESTINATION . COMPONENT windows_readme
          EXCLUDE_FROM_ALL)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT windows_readme
          EXCLUDE_FROM_ALL)
  if(SFFILES_TESTS)
    add_test(NAME zip_package
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/packaging/package_test.sh zip
                     ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CPACK_COMMAND})
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL programs deb_manual deb_doc)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

  # Debian wants the changelog compressed beside the copyright file (gzip -n as for the pages);
  # its newest entry must be the version packaged, so a new version needs an entry of its own.
  file(STRINGS packaging/changelog sffiles_changelog_top LIMIT_COUNT 1)
  set(sffiles_deb_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
  if(NOT sffiles_changelog_top MATCHES "^${CPACK_PACKAGE_NAME} \\(${sffiles_deb_version}\\) ")
    message(FATAL_ERROR "packaging/changelog has no entry for ${sffiles_deb_version} at its top")
  endif()
  set(sffiles_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
  configure_file(packaging/changelog ${sffiles_changelog} COPYONLY)
  add_custom_command(OUTPUT ${sffiles_changelog}.gz COMMAND gzip -9nkf ${sffiles_changelog}
                     DEPENDS ${sffiles_changelog} VERBATIM)
  add_custom_target(deb_changelog ALL DEPENDS ${sffiles_changelog}.gz)
  install(FILES README.md packaging/copyright ${sffiles_changelog}.gz
          DESTINATION ${sffiles_doc_dir} COMPONENT deb_doc EXCLUDE_FROM_ALL)
  # The night, ready to copy: the script, its crontab line and its systemd service and timer.
  install(PROGRAMS examples/nightly.sh DESTINATION ${sffiles_doc_dir}/examples COMPONENT deb_doc
          EXCLUDE_FROM_ALL)
  install(FILES examples/crontab examples/sffiles-nightly.service examples/sffiles-nightly.timer
          DESTINATION ${sffiles_doc_dir}/examples COMPONENT deb_doc EXCLUDE_FROM_ALL)
  install(FILES packaging/lintian-overrides RENAME ${CPACK_PACKAGE_NAME}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          COMPONENT deb_doc EXCLUDE_FROM_ALL)

  if(SFFILES_TESTS AND NOT SFFILES_SANITIZE AND NOT SFFILES_FUZZ)
    # The package made as a packager makes it, then checked by lintian and installed into the
    # system (root only); the last two use the package that the first makes.
    foreach(step package lintian install)
      add_test(NAME deb_${step}
               COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/packaging/package_test.sh deb-${step}
                       ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CPACK_COMMAND})
      set_tests_properties(deb_${step} PROPERTIES SKIP_RETURN_CODE 77)
    endforeach()
    set_tests_properties(deb_package PROPERTIES FIXTURES_SETUP deb_package)
    set_tests_properties(deb_lintian deb_install PROPERTIES FIXTURES_REQUIRED deb_package)
  endif()
  if(SFFILES_TESTS)
    # The DOS build's ZIP, beside its programs' directory, checked and run in DOSBox against
    # this build's programs (skipped without the DOS build).
    include(packaging/dos/zip_name.cmake)
    add_test(NAME dos_package
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/packaging/dos/dos_package_test.sh
                     "${SFFILES_DOS_PROGRAMS}/../${SFFILES_DOS_ZIP_NAME}" "${SFFILES_DOS_PROGRAMS}"
                     $<TARGET_FILE_DIR:corvane> ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_VERSION})
    set_tests_properties(dos_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
    # The same with drive C a FAT16 disk image made from each board.
    add_test(NAME dos_package_image
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/packaging/dos/dos_package_test.sh
                     "${SFFILES_DOS_PROGRAMS}/../${SFFILES_DOS_ZIP_NAME}" "${SFFILES_DOS_PROGRAMS}"
                     $<TARGET_FILE_DIR:corvane> ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_VERSION})
    set_tests_properties(dos_package_image PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
                                                      ENVIRONMENT SFFILES_DOS_DRIVE=image)
  endif()
endif()

include(CPack)
