# Included by the top-level CMakeLists.txt, where the plug-in targets live.
# The LV2 plug-in's own entry points around the framework's LV2 client (Lv2Entry.cpp says
# what they add). The client's translation unit keeps its code but exports its
# descriptors under other names and creates the processor through our hook, so that
# lv2_descriptor and lv2ui_descriptor are ours.
plumo_sources(Plumo_LV2 "${CMAKE_CURRENT_LIST_DIR}/Lv2Entry.cpp")
set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp"
    TARGET_DIRECTORY Plumo_LV2
    PROPERTIES COMPILE_DEFINITIONS
        "lv2_descriptor=juce_lv2_descriptor;lv2ui_descriptor=juce_lv2ui_descriptor;createPluginFilter=plumoLv2CreatePluginFilter")

# The maker as the LV2 description names it. The repository has no e-mail address of the
# maker, so the address is on the product site's domain, like the homepage.
set(PLUMO_MAKER_HOMEPAGE "https://zintu.audio")
set(PLUMO_MAKER_EMAIL "info@zintu.audio")

# After the framework's helper has written the turtle files (its step runs first).
add_custom_command(TARGET Plumo_LV2 POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
        "-DBUNDLE=$<TARGET_FILE_DIR:Plumo_LV2>"
        "-DPLUGIN_URI=${PLUMO_LV2_URI}"
        "-DMAKER_HOMEPAGE=${PLUMO_MAKER_HOMEPAGE}"
        "-DMAKER_EMAIL=${PLUMO_MAKER_EMAIL}"
        -P "${CMAKE_CURRENT_LIST_DIR}/PolishTurtle.cmake"
    VERBATIM)
# A change to the mending relinks the library, so the step runs again.
set_property(TARGET Plumo_LV2 APPEND PROPERTY LINK_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/PolishTurtle.cmake")
