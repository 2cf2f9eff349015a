# The install tree (relocatable: everything is found from the executable) and the two packages.
#   bin/orevani                      RUNPATH $ORIGIN/../lib/orevani
#   lib/orevani/                     the bundled ONNX Runtime and sherpa-onnx libraries
#   share/orevani/                   resources (VAD model, sounds, phrase list, licence texts)
#   share/applications/orevani.desktop, share/icons/hicolor/<size>/apps/orevani.png
# Component "app" is the tree; component "portable" adds the marker of a user install and goes
# only into the .tar.gz.

install(TARGETS orevani RUNTIME DESTINATION bin COMPONENT app)
install(FILES ${OREVANI_BUNDLED_LIBRARIES} DESTINATION lib/orevani COMPONENT app
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION share/orevani COMPONENT app)

set(OREVANI_DESKTOP_EXEC orevani)
configure_file(${CMAKE_SOURCE_DIR}/packaging/orevani.desktop.in ${CMAKE_BINARY_DIR}/packaging/orevani.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/orevani.desktop DESTINATION share/applications COMPONENT app)

# Raster icons drawn from the SVG at build time (rsvg-convert, Debian librsvg2-bin).
find_program(OREVANI_RSVG_CONVERT rsvg-convert REQUIRED)
set(OREVANI_ICON_SVG ${CMAKE_SOURCE_DIR}/packaging/orevani.svg)
set(OREVANI_ICONS)
foreach(size 32 48 64 128 256)
  set(png ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}/orevani.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}
    COMMAND ${OREVANI_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${OREVANI_ICON_SVG}
    DEPENDS ${OREVANI_ICON_SVG} VERBATIM)
  list(APPEND OREVANI_ICONS ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT app)
endforeach()
add_custom_target(orevani_icons ALL DEPENDS ${OREVANI_ICONS})
install(FILES ${OREVANI_ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps COMPONENT app)

file(WRITE ${CMAKE_BINARY_DIR}/packaging/portable "")
install(FILES ${CMAKE_BINARY_DIR}/packaging/portable DESTINATION share/orevani COMPONENT portable EXCLUDE_FROM_ALL)

# Packages: `cpack -G DEB` (system install under /usr; the package manager updates it) and
# `cpack -G TGZ` (orevani-<version>-linux-x86_64/ with bin/ lib/ share/ and the portable marker).
set(CPACK_PACKAGE_NAME orevani)
set(CPACK_PACKAGE_VENDOR Orevani)
set(CPACK_PACKAGE_VERSION ${OREVANI_MANIFEST_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Voice dictation for the Linux desktop")
set(CPACK_PACKAGE_CONTACT "Orevani developers <dev@orevani.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/resources/licenses/LICENSE.txt)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The bundled libraries resolve each other inside the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib/orevani)
# Not linked but needed: a Japanese font for the default display language; the keyring and the
# notification service are reached over D-Bus and are optional.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-ipafont-gothic | fonts-vlgothic")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, notification-daemon | notification-daemon-provider")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_generators.cmake)
set(CPACK_OREVANI_BUILD_DIR ${CMAKE_BINARY_DIR})
set(CPACK_GENERATOR "DEB;TGZ")
include(CPack)
