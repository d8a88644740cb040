# Warnings apply to our own sources only: the framework's module sources are compiled
# into the same targets and keep the framework's own settings.
set(PLUMO_WARNING_FLAGS)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(PLUMO_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
        -Wcast-align -Wunused -Wformat=2)
elseif(MSVC)
    set(PLUMO_WARNING_FLAGS /W4)
endif()

function(plumo_sources target)
    target_sources(${target} PRIVATE ${ARGN})
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
        PROPERTIES COMPILE_OPTIONS "${PLUMO_WARNING_FLAGS}")
endfunction()
