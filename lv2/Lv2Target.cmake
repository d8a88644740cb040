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

