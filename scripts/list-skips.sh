#!/usr/bin/env bash
# Prints the rows that tests skipped, with their reasons, from the JUnit files ctest wrote
# (--output-junit), so that a machine which skips a whole class of tests says so.
#
#   scripts/list-skips.sh RESULTS.xml...
set -euo pipefail

count=0
lines=""
for results in "$@"; do
    [ -f "$results" ] || continue
    found=$(awk -v suite="$(basename "$(dirname "$results")")" '
        /<testcase / {
            match($0, /name="[^"]*"/)
            test = substr($0, RSTART + 6, RLENGTH - 7)
            if ($0 ~ /status="(notrun|disabled)"/)
                print suite ": " test ": not run"
        }
        /^SKIP   : / { sub(/^SKIP   : /, ""); print suite ": " test ": " $0 }
        /^skip: / { sub(/^skip: /, ""); print suite ": " test ": " $0 }
    ' "$results" | sed -e "s/&apos;/'/g" -e 's/&quot;/"/g' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g')
    [ -n "$found" ] || continue
    lines+="$found"$'\n'
    count=$((count + $(printf '%s\n' "$found" | wc -l)))
done

echo "== Skipped: $count"
printf '%s' "$lines"
