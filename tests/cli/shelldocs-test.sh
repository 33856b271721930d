#!/usr/bin/env bash
# Holds the manual page and the bash and zsh completions to the tool's --help: every
# command it lists and every option each command's --help shows must be in all three,
# and nothing more. The page must render without a warning.
#
# usage: shelldocs-test.sh KESTRUNE_BINARY FOLDER_OF_kestrune.1,kestrune,_kestrune
set -u

tool=${1:?the kestrune binary}
documents=$(cd "${2:?the folder of the generated files}" && pwd)
page=$documents/kestrune.1
bash_completion=$documents/kestrune
zsh_completion=$documents/_kestrune

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-shelldocs.XXXXXX")
trap 'rm -rf "$work"' EXIT

for f in "$page" "$bash_completion" "$zsh_completion"; do
    [ -s "$f" ] || { echo "FAIL: not built: $f"; exit 1; }
done

# The built files are what the tool makes now (a stale build rule would show here).
for kind in man:kestrune.1 bash:kestrune zsh:_kestrune; do
    "$tool" --generate "${kind%%:*}" "$work/${kind#*:}" || fail "kestrune --generate ${kind%%:*}"
    cmp -s "$work/${kind#*:}" "$documents/${kind#*:}" || fail "${kind#*:} differs from 'kestrune --generate ${kind%%:*}'"
done
"$tool" --generate nroff "$work/x" 2>/dev/null && fail "--generate took an unknown kind"

# The commands, as 'kestrune --help' lists them.
commands=$("$tool" --help | sed -n '/^Commands:$/,/^$/p' | awk 'NF > 1 {print $1}')
[ "$(echo "$commands" | wc -l)" -ge 8 ] || fail "only these commands in --help: $commands"

# Sorted, one a line.
lines() { tr ' ' '\n' | sed '/^$/d' | sort -u; }

# bash: the function answers as it would at a prompt; the last word is being completed.
bash_complete() {
    local last=${*: -1}
    COMP_WORDS_TEXT="${*:1:$#-1}" bash -c '
        source "$1" || exit 1
        read -ra COMP_WORDS <<<"$COMP_WORDS_TEXT"; COMP_WORDS+=("$2"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _kestrune; printf "%s\n" "${COMPREPLY[@]}"' bash "$bash_completion" "$last"
}

# zsh: the completion system's functions stand in, printing what they were given.
zsh_entries() { # command
    zsh -f -c '
        _describe() { print -rl -- "${(@P)${@[-1]}}"; }
        _arguments() { print -rl -- "$@"; }
        words=(kestrune "$2" ""); CURRENT=${3:-3}
        source "$1"' zsh "$zsh_completion" "$@"
}

bash -n "$bash_completion" && pass "bash completion parses" || fail "bash -n $bash_completion"
zsh -n "$zsh_completion" && pass "zsh completion parses" || fail "zsh -n $zsh_completion"

got=$(bash_complete kestrune "" | lines)
want=$(printf '%s\n' $commands help --help --version | lines)
[ "$got" = "$want" ] && pass "bash completes the commands" || fail "bash completes '$got' for a command, expected '$want'"
got=$(zsh_entries "" 2 | cut -d: -f1 | lines)
want=$(echo "$commands" | lines)
[ "$got" = "$want" ] && pass "zsh completes the commands" || fail "zsh completes '$got' for a command, expected '$want'"

for command in $commands; do
    help=$("$tool" "$command" --help)
    want=$(echo "$help" | sed -n '/^Options:$/,/^$/p' | grep -oE '^ +(-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+' | lines)
    [ -n "$want" ] || { fail "$command: no options in its --help"; continue; }

    got=$(bash_complete kestrune "$command" -- | lines)
    [ "$got" = "$want" ] || fail "$command: bash completes '$(echo $got)', --help lists '$(echo $want)'"

    got=$(zsh_entries "$command" | sed -E 's/^\([^)]*\)//' | grep -oE -- "^--[a-z-]+" | lines)
    [ "$got" = "$want" ] || fail "$command: zsh offers '$(echo $got)', --help lists '$(echo $want)'"

    # The page's section of the command: from its heading to the next one.
    section=$(awk -v head="^[.]SS kestrune $command( |$)" '$0 ~ /^[.]S[SH] / {on = ($0 ~ head)} on' "$page")
    [ -n "$section" ] || { fail "$command: no section in the manual page"; continue; }
    got=$(echo "$section" | sed -n '/^[.]TP$/{n;p}' | grep -oE '\\fB\\-\\-[a-z]+(\\-[a-z]+)*' | sed 's/\\fB//; s/\\-/-/g' | lines)
    [ "$got" = "$want" ] || fail "$command: the manual page documents '$(echo $got)', --help lists '$(echo $want)'"
    # The description's first words are there too, as roff writes them.
    first=$(echo "$help" | sed -n 3p | cut -d' ' -f1-6 | sed 's/\\/\\e/g; s/-/\\-/g')
    echo "$section" | grep -qF -- "$first" || fail "$command: '$first' of its description is not on the page"
done
[ $failures = 0 ] && pass "every command's options are in the page and both completions"

# Values: files after --inventory, folders after --into, nothing after --camera.
mkdir -p "$work/site/configs" && touch "$work/site/site.ini"
got=$(cd "$work/site" && bash_complete kestrune backup --inventory "" | lines)
[ "$got" = "$(printf 'configs\nsite.ini\n')" ] && pass "bash completes a file after --inventory" \
    || fail "after --inventory, bash completes '$got'"
got=$(cd "$work/site" && bash_complete kestrune backup --into "" | lines)
[ "$got" = configs ] && pass "bash completes a folder after --into" || fail "after --into, bash completes '$got'"
got=$(cd "$work/site" && bash_complete kestrune capture --camera "")
[ -z "$got" ] && pass "bash completes nothing after --camera" || fail "after --camera, bash completes '$got'"

# The page renders, and without a warning from the formatter.
if command -v man >/dev/null; then
    MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$work/page.txt" 2>"$work/page.err"
    if [ -s "$work/page.err" ]; then
        fail "the manual page renders with warnings: $(head -5 "$work/page.err")"
    else
        pass "the manual page renders without warnings"
    fi
    for heading in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS PASSWORD HTTPS "EXIT STATUS" ENVIRONMENT FILES \
            INVENTORY SETTINGS "SCHEDULED BACKUPS" EXAMPLES "SEE ALSO"; do
        grep -q "^$heading" "$work/page.txt" || fail "no $heading in the rendered page"
    done
    grep -q -- "--password-file FILE" "$work/page.txt" || fail "the rendered page lacks '--password-file FILE'"
    # A synopsis line for every command.
    for command in $commands; do
        sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' "$work/page.txt" | grep -qE "^ +kestrune $command( |$)" \
            || fail "no synopsis of $command on the page"
    done
else
    echo "skip: man is not installed, the page's rendering is not checked (apt-get install man-db)"
fi

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all manual page and completion checks passed"
