# The DOS package's name, SFTLS and the version's digits (1.0.0: SFTLS100.ZIP), as files on
# boards were named; read by the DOS build, which makes it, and the Linux build, which tests it.
string(REPLACE "." "" sffiles_version_digits ${PROJECT_VERSION})
set(SFFILES_DOS_ZIP_NAME SFTLS${sffiles_version_digits}.ZIP)
if(NOT SFFILES_DOS_ZIP_NAME MATCHES "^[A-Z0-9]?[A-Z0-9]?[A-Z0-9]?[A-Z0-9]?[A-Z0-9]?[A-Z0-9]?[A-Z0-9]?[A-Z0-9]\\.ZIP$")
  message(FATAL_ERROR "${SFFILES_DOS_ZIP_NAME} is no 8.3 name: the DOS package needs another")
endif()
