# The distribution's framework package leaves out the third-party codecs and image
# libraries that the framework normally compiles in; the system's own copies are linked
# instead. A build against a full JUCE checkout keeps the bundled code.
add_library(plumo_system_libs INTERFACE)

if(NOT PLUMO_JUCE_DIR AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(PLUMO_SYSLIBS REQUIRED IMPORTED_TARGET
        libcurl flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)
    target_link_libraries(plumo_system_libs INTERFACE PkgConfig::PLUMO_SYSLIBS)
    target_compile_definitions(plumo_system_libs INTERFACE
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        JUCE_INCLUDE_ZLIB_CODE=0)
endif()
