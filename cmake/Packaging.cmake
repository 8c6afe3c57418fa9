# Debian package of the three programs and their manual pages: cpack -G DEB
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmor-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(velmor_maintainer "velmor tools maintainers <tools@velmor.invalid>")
set(CPACK_PACKAGE_CONTACT "${velmor_maintainer}")
set(CPACK_PACKAGE_VENDOR velmor)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "LV2 bundle scanner, host pre-flight audit and reference scan host")
# The long description (CPack puts the summary before it): lines under 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "bundlescout scans one LV2 plug-in bundle and reports its plug-ins to a host
over a local WebSocket, without running any code of the bundle. hostaudit
checks, before a host application starts, that the libraries, programs and
processor features it needs are present. scanhost runs bundlescout over every
installed bundle and prints the verified reports as JSON Lines.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${velmor_maintainer}")
# A Debian revision, so that the changelog is changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Stripped as Debian strips a program: also without the compilers' .comment
# and the .note section, which no one reads at run time.
foreach(program bundlescout hostaudit scanhost)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
endforeach()
# Library dependencies come from the linked libraries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libX11 is loaded at run time, so dpkg-shlibdeps cannot see it; lv2-dev holds
# the LV2 specification bundles that give plug-in classes their labels.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libx11-6, lv2-dev")

# The copyright file and the Debian changelog, compressed as dpkg expects.
set(velmor_changelog_gz ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${velmor_changelog_gz}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${velmor_changelog_gz}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${velmor_changelog_gz})
install(FILES packaging/copyright ${velmor_changelog_gz}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmor-tools)
# The package is not uploaded to Debian, so its first changelog entry closes no
# "intent to package" bug.
install(FILES packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME velmor-tools)
include(CPack)
