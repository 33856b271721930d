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
# The packages hold no debug symbols (a build with them is 15 times the size).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library's shlibs file: a host built against 1.y needs 1.y or later.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Maintainer scripts and triggers executable, the other control files not.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The tool's own library is found in the build tree, not among the system's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src/kestrune)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libkestrune1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# ldconfig runs once per dpkg run, by its trigger.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/libkestrune1.triggers ${PROJECT_BINARY_DIR}/debian-library/triggers COPYONLY)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-library/triggers)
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
# The nightly backup's timer: never enabled by the package, kept enabled over an upgrade
# once the administrator enabled it, stopped on removal, its links gone with a purge.
foreach(script postinst prerm postrm)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/kestrune.${script} ${PROJECT_BINARY_DIR}/debian-tool/${script} COPYONLY)
endforeach()
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-tool/conffiles ${PROJECT_BINARY_DIR}/debian-tool/postinst
    ${PROJECT_BINARY_DIR}/debian-tool/prerm ${PROJECT_BINARY_DIR}/debian-tool/postrm)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "${PROJECT_DESCRIPTION} (command-line tool)\nThe kestrune command: capture, replay, plan, apply, diff, reset and back up\ncameras, one or a whole inventory; with its manual page, bash and zsh\ncompletion, and a systemd service and timer for a nightly backup.")

set(CPACK_DEBIAN_CAMERA_PACKAGE_NAME kestrune-camera)
set(CPACK_DEBIAN_CAMERA_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_CAMERA_DESCRIPTION
    "Simulated network camera for testing hosts of the Kestrune library\nA loopback HTTP server that answers the camera's parameter interface, with\nswitchable faults, for a host's own tests.")

# Each package's copyright file and changelog, where Debian keeps them. Installed with
# its component, so cmake --install puts them there too.
kestrune_gzip(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_target(kestrune-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
set(kestrune_package_docs library libkestrune1 dev libkestrune-dev)
if(KESTRUNE_BUILD_TOOLS)
    list(APPEND kestrune_package_docs tool kestrune)
endif()
if(KESTRUNE_BUILD_CAMERA)
    list(APPEND kestrune_package_docs camera kestrune-camera)
endif()
while(kestrune_package_docs)
    list(POP_FRONT kestrune_package_docs component package)
    set(exclude "")
    if(component STREQUAL "camera")
        set(exclude EXCLUDE_FROM_ALL)
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} ${exclude})
endwhile()

include(CPack)
