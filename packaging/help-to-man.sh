#!/bin/sh
# Writes a program's manual page from its own --help text, so that the two cannot drift:
# the page is made again whenever the program is built.
#
#   help-to-man.sh PROGRAM NAME VERSION SUMMARY EXTRA OUT
#
# PROGRAM is run with --help. Its text is read as: the usage lines up to the first blank
# line (SYNOPSIS); paragraphs of plain text (DESCRIPTION, in their order); and option
# sections, a heading line ending in ":" followed by lines "  -o, --option ARG   text"
# whose text may go on in more deeply indented lines (OPTIONS, one subsection each).
# EXTRA is a file of roff sections appended as they stand (examples, see also).
set -eu

if [ $# -ne 6 ]; then
    echo "usage: help-to-man.sh PROGRAM NAME VERSION SUMMARY EXTRA OUT" >&2
    exit 2
fi
program=$1 name=$2 version=$3 summary=$4 extra=$5 out=$6

help=$("$program" --help) || {
    echo "help-to-man.sh: $program --help failed" >&2
    exit 1
}

tmp="$out.tmp"
{
    printf '.TH %s 1 "" "Plumo %s" "User Commands"\n' "$(echo "$name" | tr a-z A-Z)" "$version"
    printf '.SH NAME\n%s \\- %s\n' "$(echo "$name" | sed 's/-/\\-/g')" "$summary"
    printf '%s\n' "$help" | awk -v name="$name" '
        # Text for a roff text line: backslashes kept, hyphens of options and of negative
        # numbers made minus signs, a leading dot or quote kept from being read as a request.
        function esc(s,    out, tok) {
            gsub(/\\/, "\\e", s)
            out = ""
            s = " " s
            while (match(s, /[ ("\[|]--?[A-Za-z0-9][-A-Za-z0-9]*/)) {
                out = out substr(s, 1, RSTART)
                tok = substr(s, RSTART + 1, RLENGTH - 1)
                gsub(/-/, "\\-", tok)
                out = out tok
                s = substr(s, RSTART + RLENGTH)
            }
            s = substr(out s, 2)
            if (s ~ /^[.'"'"']/) s = "\\&" s
            return s
        }
        # The tag of an option line: option names bold, their arguments italic.
        function tag(s,    n, words, i, w, out, lead, trail) {
            n = split(s, words, " ")
            out = ""
            for (i = 1; i <= n; i++) {
                w = words[i]
                trail = ""
                if (w ~ /,$/) { trail = ","; w = substr(w, 1, length(w) - 1) }
                if (w ~ /^-/) {
                    gsub(/-/, "\\-", w)
                    w = "\\fB" w "\\fR"
                } else {
                    lead = ""
                    if (w ~ /^\[/) { lead = "["; w = substr(w, 2) }
                    w = lead "\\fI" esc(w) "\\fR"
                }
                out = out (i > 1 ? " " : "") w trail
            }
            return out
        }
        function flush_para() {
            if (para != "") { descr = descr ".PP\n" esc(para) "\n" }
            para = ""
        }
        BEGIN { bold_name = name; gsub(/-/, "\\-", bold_name); state = "usage"; descr = ""; options = ""; opt = ""; text = ""; para = "" }
        state == "usage" {
            if ($0 ~ /^[ \t]*$/) { state = "text"; next }
            line = $0
            sub(/^usage:[ ]*/, "", line)
            sub(/^[ ]+/, "", line)
            if (line == "") next
            rest = substr(line, length(name) + 1)
            if (substr(line, 1, length(name)) == name)
                synopsis = synopsis (synopsis != "" ? ".br\n" : "") "\\fB" bold_name "\\fR" esc(rest) "\n"
            else
                synopsis = synopsis (synopsis != "" ? ".br\n" : "") esc(line) "\n"
            next
        }
        /^[ \t]*$/ {
            if (state == "options") { flush_option_into(); state = "text" }
            else flush_para()
            next
        }
        state == "text" && para == "" && /^[^ ].*:$/ {
            # A heading of an option section, perhaps with a remark in parentheses.
            heading = substr($0, 1, length($0) - 1)
            remark = ""
            if (match(heading, / \(.*\)$/)) {
                remark = substr(heading, RSTART + 2, RLENGTH - 3)
                heading = substr(heading, 1, RSTART - 1)
            }
            flush_section()
            section = ".SS " esc(heading) "\n"
            if (remark != "") section = section esc(toupper(substr(remark, 1, 1)) substr(remark, 2)) ".\n"
            state = "options"
            next
        }
        state == "options" {
            if ($0 ~ /^  ?-/) {
                flush_option_into()
                line = $0
                sub(/^ +/, "", line)
                if (match(line, /   */)) {
                    opt = substr(line, 1, RSTART - 1)
                    text = substr(line, RSTART + RLENGTH)
                } else {
                    opt = line; text = ""
                }
            } else {
                line = $0
                sub(/^ +/, "", line)
                text = text (text != "" ? " " : "") line
            }
            next
        }
        {
            line = $0
            para = para (para != "" ? " " : "") line
        }
        # Option entries are gathered into the current section rather than printed at once.
        function flush_option_into() {
            if (opt != "") section = section ".TP\n" tag(opt) "\n" esc(text) "\n"
            opt = ""; text = ""
        }
        function flush_section() {
            flush_option_into()
            if (section != "") options = options section
            section = ""
        }
        END {
            if (state == "options") flush_option_into()
            else flush_para()
            flush_section()
            print ".SH SYNOPSIS"
            printf "%s", synopsis
            print ".SH DESCRIPTION"
            printf "%s", descr
            print ".SH OPTIONS"
            printf "%s", options
        }
    '
    cat "$extra"
} > "$tmp"
mv "$tmp" "$out"
