# What a release holds, and CPack's packages of it (the package target):
# on Windows a zip, VadelWin-<version>-win32.zip, of one folder with
# VadelWin.exe, vadelmik.exe and README.txt; on Linux a .deb installing
# vadelmik, its man page and its bash completion under /usr.
if(VADEL_PLATFORM STREQUAL "win32")
  # Windows' own editors want CRLF.
  configure_file(${PROJECT_SOURCE_DIR}/resources/README.txt.in ${CMAKE_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
else()
  configure_file(${PROJECT_SOURCE_DIR}/cli/vadelmik.1.in ${CMAKE_BINARY_DIR}/cli/vadelmik.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/cli/vadelmik.1 DESTINATION share/man/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/cli/vadelmik.bash-completion
          DESTINATION share/bash-completion/completions RENAME vadelmik)
endif()

set(CPACK_PACKAGE_NAME VadelWin)
set(CPACK_PACKAGE_VENDOR "the VadelWin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cuts, checks and joins split-file sets")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
if(VADEL_PLATFORM STREQUAL "win32")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME VadelWin-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME vadelmik)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # vadelmik_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the VadelWin developers <vadelwin@localhost>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The line under the summary; CPack indents it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "vadelmik cuts a file into a set of numbered parts whose headers carry CRC-16 checks and the file's name, size and times, checks a set, and joins it back, also from a later part or with renamed parts.")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the libc and libstdc++ it was linked with
endif()
include(CPack)
