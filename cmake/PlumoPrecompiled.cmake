# Most of the time spent compiling one of our source files goes into parsing the
# framework's headers. A target with many of them parses those headers once, into a
# precompiled header that every one of its own sources then starts from.
#
# The framework's module sources are compiled into the same targets, but they set their
# own configuration macros before they include the module headers, so they keep compiling
# without the precompiled header.
if(JUCE_MODULES_DIR)
    file(GLOB PLUMO_FRAMEWORK_SOURCES
        "${JUCE_MODULES_DIR}/*/*.cpp" "${JUCE_MODULES_DIR}/*/*.c" "${JUCE_MODULES_DIR}/*/*.mm")
endif()

# plumo_precompile (target header...): the headers given, in order, precompiled for the
# target's own sources. Only the framework's and other third-party headers belong here:
# a change in one of ours would rebuild the whole target.
function(plumo_precompile target)
    # Without the modules folder the framework's sources cannot be told apart: compile
    # everything as before rather than force the header into them.
    if(NOT JUCE_MODULES_DIR)
        return()
    endif()
    target_precompile_headers(${target} PRIVATE ${ARGN})
    set_source_files_properties(${PLUMO_FRAMEWORK_SOURCES} TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
