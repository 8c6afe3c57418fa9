# Debian package of the three programs and their manual pages: cpack -G DEB
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmor-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT velmor)
set(CPACK_PACKAGE_VENDOR velmor)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "LV2 bundle scanner, host pre-flight audit and reference scan host")
set(CPACK_PACKAGE_DESCRIPTION
  "bundlescout scans one LV2 plug-in bundle and reports its plug-ins to a host over a local WebSocket; hostaudit checks before a host application starts that the libraries, programs and processor features it needs are present; scanhost runs bundlescout over every installed bundle and prints the verified reports as JSON Lines.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER velmor)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Library dependencies come from the linked libraries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libX11 is loaded at run time, so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libx11-6")
include(CPack)
