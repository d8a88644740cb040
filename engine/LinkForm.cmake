# Links the objects of one SIMD form into one relocatable object whose only global symbols
# are those with EXPORTED in their (mangled) names; every other symbol becomes local, so
# the form keeps its own copies of the inline functions it was compiled with.
# Run as: cmake -DOBJECTS=a.o@b.o -DOUTPUT=form.o -DLINKER=ld -DOBJCOPY=objcopy -DNM=nm
#               -DEXPORTED=name -P LinkForm.cmake
string(REPLACE "@" ";" objects "${OBJECTS}")
set(combined "${OUTPUT}.combined.o")
# Section groups (the inline functions' COMDATs) are resolved among the form's objects and
# dissolved, so the final link cannot swap them for the baseline's groups of the same name.
execute_process(COMMAND "${LINKER}" -r --force-group-allocation -o "${combined}" ${objects}
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "Could not link the form's objects")
endif()

execute_process(COMMAND "${NM}" --defined-only --extern-only --format=posix "${combined}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "Could not list the form's symbols")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(kept "")
set(count 0)
foreach(line IN LISTS lines)
    string(REGEX MATCH "^[^ ]+" name "${line}")
    if(name AND name MATCHES "${EXPORTED}")
        string(APPEND kept "${name}\n")
        math(EXPR count "${count} + 1")
    endif()
endforeach()
if(count EQUAL 0)
    message(FATAL_ERROR "The form's objects define no entry point named with ${EXPORTED}")
endif()
file(WRITE "${OUTPUT}.exported" "${kept}")

execute_process(COMMAND "${OBJCOPY}" "--keep-global-symbols=${OUTPUT}.exported" "${combined}" "${OUTPUT}"
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "Could not localise the form's symbols")
endif()
file(REMOVE "${combined}")

# The guarantee itself: no other global definition is left.
execute_process(COMMAND "${NM}" --defined-only --extern-only --format=posix "${OUTPUT}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
    string(REGEX MATCH "^[^ ]+" name "${line}")
    if(name AND NOT name MATCHES "${EXPORTED}")
        file(REMOVE "${OUTPUT}")
        message(FATAL_ERROR "The form's object still defines ${name} globally")
    endif()
endforeach()
