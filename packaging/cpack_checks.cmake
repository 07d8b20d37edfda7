# Read by cpack for each package it makes. A Debian package without its Depends would install
# where the programs cannot run, and CPack makes one without a word when dpkg-shlibdeps is
# missing, so a missing dpkg-shlibdeps stops it.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(SFFILES_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT SFFILES_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps, which works out the package's Depends, is missing: "
                        "apt-get install dpkg-dev")
  endif()
endif()
