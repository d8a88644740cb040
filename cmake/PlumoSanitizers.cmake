# A build of everything under the compiler's run-time checkers, for the test suite:
# PLUMO_SANITIZE=address,undefined (memory errors, leaks, undefined behaviour) or
# PLUMO_SANITIZE=thread (data races). The first report ends the test that caused it.
# Such a build also logs the framework's assertions, which a release build compiles out,
# so the tests can see them.
set(PLUMO_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread; empty for none")

if(PLUMO_SANITIZE)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        message(FATAL_ERROR "PLUMO_SANITIZE needs GCC or Clang")
    endif()
    # Every report is fatal; a left shift of a negative value may carry on only so that its
    # suppression (tests/sanitize/undefined.supp) can take effect, and the run-time option
    # halt_on_error still ends the test on any such report that is not suppressed.
    add_compile_options(-fsanitize=${PLUMO_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    if(PLUMO_SANITIZE MATCHES "undefined")
        add_compile_options(-fsanitize-recover=shift-base)
    endif()
    add_link_options(-fsanitize=${PLUMO_SANITIZE})
    add_compile_definitions(JUCE_LOG_ASSERTIONS=1 PLUMO_SANITIZED=1)
endif()

# The framework loads the X libraries at run time and unloads them again as it shuts down,
# while the memory they keep in their own static data is still theirs: once a library is
# gone, the leak checker would count that memory as lost. Linked in, the X library stays
# until the process ends and its memory stays reachable.
if(PLUMO_SANITIZE MATCHES "address" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_link_options("LINKER:--push-state,--no-as-needed" -lX11 "LINKER:--pop-state")
endif()
