# Run after the framework's helper has written the bundle's turtle files (cmake -P, with
# BUNDLE, PLUGIN_URI, MAKER_HOMEPAGE and MAKER_EMAIL set). It mends what the helper gets
# wrong, so that the description validates against the LV2 schemas and hosts show the
# plug-in as it is:
# - the plug-in's class follows its VST3 category (Fx|Filter), and it is a doap:Project,
#   which the maintainer and release properties require;
# - the maker has a homepage and an e-mail address instead of empty links;
# - scale points stand at the parameters' plain values (the helper writes normalised
#   ones, so "cloud" sat at 1 of a 0..3 range), and parameters carry no port properties;
# - the window lists its extension data and its features each in their own place;
# - the property the presets store their program number in is defined.

cmake_minimum_required(VERSION 3.22)

foreach(var BUNDLE PLUGIN_URI MAKER_HOMEPAGE MAKER_EMAIL)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "PolishTurtle.cmake needs ${var}")
    endif()
endforeach()

# Replaces `old` in the variable `text` with `new`. Where the helper's output no longer
# holds `old` (another version of the framework may write it differently, or right), the
# text stays as it is and the build says so; the description tests then judge the result.
function(replace_once text old new)
    string(FIND "${${text}}" "${old}" at)
    if(at EQUAL -1)
        message(WARNING "PolishTurtle.cmake: the helper's turtle has no \"${old}\"; left as it is")
        return()
    endif()
    string(REPLACE "${old}" "${new}" result "${${text}}")
    set(${text} "${result}" PARENT_SCOPE)
endfunction()

# Every scale point of one parameter, in the helper's order (value i / (n - 1) for the
# i-th of n points), moved to its plain value minimum + i * (maximum - minimum) / (n - 1).
function(plain_scale_points points minimum maximum out)
    string(REGEX MATCHALL "rdf:value " marks "${points}")
    list(LENGTH marks count)
    math(EXPR span "${maximum} - ${minimum}")
    math(EXPR steps "${count} - 1")
    math(EXPR rest "${span} % ${steps}")
    if(NOT rest EQUAL 0)
        message(FATAL_ERROR "PolishTurtle.cmake: ${count} scale points do not divide ${minimum}..${maximum}")
    endif()
    set(result "")
    set(index 0)
    while(TRUE)
        string(FIND "${points}" "rdf:value " at)
        if(at EQUAL -1)
            break()
        endif()
        math(EXPR valueStart "${at} + 10")
        string(SUBSTRING "${points}" 0 ${valueStart} before)
        string(SUBSTRING "${points}" ${valueStart} -1 points)
        string(FIND "${points}" " " valueEnd)
        string(SUBSTRING "${points}" ${valueEnd} -1 points)
        math(EXPR value "${minimum} + ${index} * ${span} / ${steps}")
        string(APPEND result "${before}${value}")
        math(EXPR index "${index} + 1")
    endwhile()
    set(${out} "${result}${points}" PARENT_SCOPE)
endfunction()

# dsp.ttl --------------------------------------------------------------------------------
file(READ "${BUNDLE}/dsp.ttl" dsp)

replace_once(dsp "\ta lv2:Plugin ;\n\tdoap:name" "\ta lv2:Plugin , lv2:FilterPlugin , doap:Project ;\n\tdoap:name")
replace_once(dsp "foaf:homepage <>" "foaf:homepage <${MAKER_HOMEPAGE}>")
replace_once(dsp "foaf:mbox <>" "foaf:mbox <mailto:${MAKER_EMAIL}>")
string(REGEX REPLACE "\n\tlv2:portProperty lv2:enumeration[^\n]*" "" dsp "${dsp}")

set(mended "")
while(TRUE)
    string(FIND "${dsp}" "\tlv2:scalePoint " at)
    if(at EQUAL -1)
        break()
    endif()
    string(SUBSTRING "${dsp}" 0 ${at} head)
    string(SUBSTRING "${dsp}" ${at} -1 dsp)
    string(FIND "${head}" "\n\n" blockStart REVERSE)
    string(SUBSTRING "${head}" ${blockStart} -1 block)
    if(NOT block MATCHES "lv2:minimum (-?[0-9]+) ;")
        message(FATAL_ERROR "PolishTurtle.cmake: a parameter with scale points has no whole minimum")
    endif()
    set(minimum "${CMAKE_MATCH_1}")
    if(NOT block MATCHES "lv2:maximum (-?[0-9]+)[\t ]*;")
        message(FATAL_ERROR "PolishTurtle.cmake: a parameter with scale points has no whole maximum")
    endif()
    set(maximum "${CMAKE_MATCH_1}")
    string(FIND "${dsp}" " .\n" blockEnd)
    string(SUBSTRING "${dsp}" 0 ${blockEnd} points)
    string(SUBSTRING "${dsp}" ${blockEnd} -1 dsp)
    plain_scale_points("${points}" ${minimum} ${maximum} points)
    string(APPEND mended "${head}${points}")
endwhile()
file(WRITE "${BUNDLE}/dsp.ttl" "${mended}${dsp}")

# ui.ttl ---------------------------------------------------------------------------------
# noUserResize is a feature the window may ask for, not data it offers; the options
# interface is data it offers, not a feature of the host.
file(READ "${BUNDLE}/ui.ttl" ui)
replace_once(ui "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;" "\t\topts:interface ,\n\t\tui:resize ;")
replace_once(ui "\tlv2:optionalFeature\n\t\tui:resize ,\n\t\topts:interface ,\n\t\topts:options ;"
                "\tlv2:optionalFeature\n\t\tui:resize ,\n\t\topts:options ;")
file(WRITE "${BUNDLE}/ui.ttl" "${ui}")

# manifest.ttl ---------------------------------------------------------------------------
file(READ "${BUNDLE}/manifest.ttl" manifest)
string(FIND "${manifest}" "<${PLUGIN_URI}:Program>\n\ta rdf:Property" defined)
if(defined EQUAL -1)
    replace_once(manifest "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n"
        "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n")
    string(APPEND manifest
        "<${PLUGIN_URI}:Program>\n"
        "\ta rdf:Property ;\n"
        "\trdfs:label \"program\" ;\n"
        "\trdfs:comment \"The number of the factory program a preset selects, 0 for the first.\" ;\n"
        "\trdfs:range xsd:int .\n")
endif()
file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")
