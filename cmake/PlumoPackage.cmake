# What a system install holds, for the Debian package (`make package`) and for the per-user
# copy (`make install`), which both take the tree that `cmake --install` makes with the
# prefix /usr, so the two cannot disagree on what is installed:
#
#   bin/plumo, bin/plumo-render            the standalone program and the file renderer
#   lib/vst3/Plumo.vst3, lib/lv2/Plumo.lv2 the plug-ins, where hosts look by default
#   share/applications/audio.zintu.plumo.desktop
#   share/icons/hicolor/<n>x<n>/apps/audio.zintu.plumo.png
#   share/man/man1/plumo.1, plumo-render.1
#
# The standalone is called `plumo` once installed: Debian's programs are lower case, and
# the desktop entry and manual page use that name.

set(PLUMO_PACKAGE_MAINTAINER "ZINTU Audio <packages@zintu.audio>")
set(PLUMO_PACKAGING_DIR "${CMAKE_BINARY_DIR}/packaging")
set(PLUMO_SOURCE_PACKAGING "${PROJECT_SOURCE_DIR}/packaging")

# The manual page of plumo-render is made from the built program's own --help text every
# time the program changes, so the two cannot drift.
set(PLUMO_RENDER_MAN "${PLUMO_PACKAGING_DIR}/man/plumo-render.1")
add_custom_command(OUTPUT "${PLUMO_RENDER_MAN}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${PLUMO_PACKAGING_DIR}/man"
    COMMAND sh "${PLUMO_SOURCE_PACKAGING}/help-to-man.sh" "$<TARGET_FILE:plumo-render>" plumo-render
        "${PROJECT_VERSION}" "render audio files through the Plumo effect"
        "${PLUMO_SOURCE_PACKAGING}/plumo-render.1.extra" "${PLUMO_RENDER_MAN}"
    DEPENDS plumo-render "${PLUMO_SOURCE_PACKAGING}/help-to-man.sh" "${PLUMO_SOURCE_PACKAGING}/plumo-render.1.extra"
    COMMENT "Writing the manual page of plumo-render from its --help")
set(PLUMO_STANDALONE_MAN "${PLUMO_PACKAGING_DIR}/man/plumo.1")
configure_file("${PLUMO_SOURCE_PACKAGING}/plumo.1.in" "${PLUMO_STANDALONE_MAN}" @ONLY)

# The icon, drawn by the product's own look at each size the package installs.
set(PLUMO_ICON_DIR "${PLUMO_PACKAGING_DIR}/icons/hicolor")
set(PLUMO_ICON_FILES "")
foreach(size 48 128 256 512)
    list(APPEND PLUMO_ICON_FILES "${PLUMO_ICON_DIR}/${size}x${size}/apps/audio.zintu.plumo.png")
endforeach()
add_custom_command(OUTPUT ${PLUMO_ICON_FILES}
    COMMAND plumo_icon "${PLUMO_ICON_DIR}" audio.zintu.plumo
    DEPENDS plumo_icon
    COMMENT "Drawing the application icon")

add_custom_target(plumo_install_files ALL DEPENDS "${PLUMO_RENDER_MAN}" ${PLUMO_ICON_FILES})

# The package's control files. Its version is the project's; the changelog's newest entry
# must name the same version, or the package would contradict itself.
file(STRINGS "${PLUMO_SOURCE_PACKAGING}/debian/changelog.in" PLUMO_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT PLUMO_CHANGELOG_TOP MATCHES "^plumo \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog.in must begin with an entry for version ${PROJECT_VERSION} "
        "(it begins: ${PLUMO_CHANGELOG_TOP})")
endif()
configure_file("${PLUMO_SOURCE_PACKAGING}/debian/control.in" "${PLUMO_PACKAGING_DIR}/debian/control" @ONLY)
configure_file("${PLUMO_SOURCE_PACKAGING}/debian/changelog.in" "${PLUMO_PACKAGING_DIR}/debian/changelog" @ONLY)
file(WRITE "${PLUMO_PACKAGING_DIR}/version" "${PROJECT_VERSION}\n")

set(PLUMO_BUNDLES "${CMAKE_BINARY_DIR}/Plumo_artefacts/$<CONFIG>")
install(DIRECTORY "${PLUMO_BUNDLES}/VST3/Plumo.vst3" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${PLUMO_BUNDLES}/LV2/Plumo.lv2" DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
install(PROGRAMS "$<TARGET_FILE:Plumo_Standalone>" DESTINATION bin RENAME plumo)
install(PROGRAMS "$<TARGET_FILE:plumo-render>" DESTINATION bin)
install(FILES "${PLUMO_SOURCE_PACKAGING}/audio.zintu.plumo.desktop" DESTINATION share/applications)
install(DIRECTORY "${PLUMO_ICON_DIR}" DESTINATION share/icons)
install(FILES "${PLUMO_STANDALONE_MAN}" "${PLUMO_RENDER_MAN}" DESTINATION share/man/man1)

if(BUILD_TESTING)
    add_subdirectory(tests/package)
endif()
