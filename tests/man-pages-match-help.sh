#!/usr/bin/env bash
# The manual pages name the options that the programs' own help names: each command that
# `dravix --help` lists has a section of dravix(1) with the options of `dravix COMMAND --help`, no
# more and no fewer, and dravix-peer(1) has those of dravix-peer's usage.
#   man-pages-match-help.sh DRAVIX DRAVIX_PEER MAN_DIR
set -euo pipefail
dravix="$1"
peer="$2"
man_dir="$3"
status=0

# The options a text names (-o, --output-dir), not the dash of a number or of a hyphenated word.
options() { grep -oE -e '(^|[^[:alnum:]-])--?[[:alpha:]][[:alnum:]-]*' | sed -E 's/^[^-]+//' | sort -u; }

# A page's text without font changes and zero-width marks, \- read as -.
plain() { sed -e 's/\\f[BIRP]//g' -e 's/\\&//g' -e 's/\\-/-/g' "$1"; }

# The part of dravix(1) from a command's subheading to the next heading.
section() { plain "$man_dir/dravix.1" | awk -v name="$1" '/^\.S[HS] / { inside = ($1 == ".SS" && $2 == name); next } inside'; }

# Says which options one side names and the other does not.
compare() {
    local what="$1" help="$2" page="$3"
    local missing extra
    missing="$(comm -23 <(options <<<"$help") <(options <<<"$page") | paste -sd ' ')"
    extra="$(comm -13 <(options <<<"$help") <(options <<<"$page") | paste -sd ' ')"
    [ -z "$missing" ] || { echo "FAIL: $what: the page lacks $missing" >&2; status=1; }
    [ -z "$extra" ] || { echo "FAIL: $what: the page names $extra, which --help does not" >&2; status=1; }
}

commands="$("$dravix" --help | grep -oE '^ *(usage: )?dravix [a-z][a-z-]*' | awk '{ print $NF }' | sort -u)"
[ -n "$commands" ] || { echo "FAIL: dravix --help lists no command" >&2; exit 1; }
for command in $commands; do
    text="$(section "$command")"
    if [ -z "$text" ]; then
        echo "FAIL: dravix(1) has no section for $command" >&2
        status=1
        continue
    fi
    compare "dravix $command" "$("$dravix" "$command" --help)" "$text"
done

# The options of dravix itself, which its SYNOPSIS and DESCRIPTION give.
top="$(plain "$man_dir/dravix.1" | awk '/^\.SH / { inside = ($2 == "SYNOPSIS" || $2 == "DESCRIPTION"); next } inside')"
for option in --help --version; do
    grep -q -e "$option" <<<"$top" || { echo "FAIL: dravix(1) does not give dravix $option" >&2; status=1; }
done

# dravix-peer prints its usage, on standard error, when it is given no command.
compare "dravix-peer" "$("$peer" 2>&1 || true)" "$(plain "$man_dir/dravix-peer.1")"

[ $status -eq 0 ] && echo "man pages: every command's options match its --help"
exit $status
