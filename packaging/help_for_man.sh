#!/bin/sh
# Stands in for pelko_tstr when help2man reads its --help and --version
# (PELKO_MAN_PROGRAM names the real program), and shapes the help text into
# what help2man recognises, without changing its words:
#  - an option whose name fills the option column up to a single space before
#    its description gets its description on the next line, as help2man needs
#    two spaces between them;
#  - after the option list, a paragraph at the left margin that begins with
#    "<Heading> of ..." (e.g. "Scenarios of --simulate=SCENARIO", "Exit status
#    of --run") starts a manual section of that heading.
set -eu
program=${PELKO_MAN_PROGRAM:?PELKO_MAN_PROGRAM must name the program}
[ "${1:-}" = --help ] || exec "$program" "$@"

help=$("$program" --help)
printf '%s\n' "$help" | awk '
    BEGIN { column = 25; previous = ""; after_options = 0; heading = "" }
    /^Options:$/ { after_options = 1 }
    {
        line = $0
        if (line ~ /^  -/ && substr(line, column, 1) == " " && substr(line, column - 1, 1) != " " &&
            substr(line, column + 1, 1) != " " && index(substr(line, 3, column - 3), "  ") == 0) {
            print substr(line, 1, column - 1)
            printf "%" column "s%s\n", "", substr(line, column + 1)
            previous = line
            next
        }
        if (after_options && previous == "" && match(line, /^[A-Z][a-z]+( [a-z]+)? of /)) {
            name = substr(line, 1, RLENGTH - 4)
            if (name != heading) { print "*" name "*"; heading = name }
        }
        print line
        previous = line
    }'
