# Debian packages from the build tree: `cpack -G DEB` in the build folder writes one
# package per install component. The dependencies on Debian's Qt packages are read from
# the binaries by dpkg-shlibdeps (package dpkg-dev).

set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VENDOR "Kestrune")
set(CPACK_PACKAGE_CONTACT "Kestrune maintainers <maintainers@kestrune.invalid>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# Each component of the install is a package of its own.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library dev)
if(KESTRUNE_BUILD_TOOLS)
    list(APPEND CPACK_COMPONENTS_ALL tool)
endif()
if(KESTRUNE_BUILD_CAMERA)
    list(APPEND CPACK_COMPONENTS_ALL camera)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool's own library is found in the build tree, not among the system's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src/kestrune)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libkestrune1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
    "${PROJECT_DESCRIPTION} (library)\nThe shared library that captures a camera's configuration into an XML file,\nreplays such a file onto a camera and resets it, through the camera's HTTP\nparameter interface.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkestrune-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS library)
# The CMake package and kestrune.pc need Qt's development files.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qt6-base-dev (>= 6.4)")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "${PROJECT_DESCRIPTION} (development files)\nHeaders, the CMake package and the pkg-config file for building hosts of the\nlibrary.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME kestrune)
set(CPACK_COMPONENT_TOOL_DEPENDS library)
# backup commits with git.
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS git)
# The backup's settings are the administrator's: an upgrade keeps them.
file(WRITE ${PROJECT_BINARY_DIR}/debian-tool/conffiles "/etc/kestrune/backup.conf\n")
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-tool/conffiles)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "${PROJECT_DESCRIPTION} (command-line tool)\nThe kestrune command: capture, replay, plan, apply, diff, reset and back up\ncameras, one or a whole inventory; with its manual page, bash and zsh\ncompletion, and a systemd service and timer for a nightly backup.")

set(CPACK_DEBIAN_CAMERA_PACKAGE_NAME kestrune-camera)
set(CPACK_DEBIAN_CAMERA_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_CAMERA_DESCRIPTION
    "Simulated network camera for testing hosts of the Kestrune library\nA loopback HTTP server that answers the camera's parameter interface, with\nswitchable faults, for a host's own tests.")

include(CPack)
