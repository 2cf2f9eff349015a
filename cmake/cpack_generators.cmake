# Read by CPack once per generator: what each package holds and where.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_OREVANI_BUILD_DIR};orevani;app;/")
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_PACKAGE_FILE_NAME "orevani-${CPACK_PACKAGE_VERSION}-linux-x86_64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CPACK_OREVANI_BUILD_DIR};orevani;app;/" "${CPACK_OREVANI_BUILD_DIR};orevani;portable;/")
endif()
