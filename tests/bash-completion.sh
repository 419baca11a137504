#!/usr/bin/env bash
# The bash completion offers what dravix takes: its commands, each command's options and no
# other's, the values an option lists, folders where a folder goes, the built-in presets, the
# parameter IDs and each switch's choices. Each line is completed as bash would, with bash's own
# completion library, in a folder with a file or two to offer.
#   bash-completion.sh COMPLETION DRAVIX
set -euo pipefail
completion="$(realpath "$1")"
dravix="$(realpath "$2")"
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/bin" "$folder/work" "$folder/work/out"
ln -s "$dravix" "$folder/bin/dravix"
PATH="$folder/bin:$PATH"
cd "$folder/work"
touch in.wav noisy.preset

source /usr/share/bash-completion/bash_completion
source "$completion"
# Outside a completion that readline started, the options it would take are taken as given.
compopt() { :; }

# Completes a line at its end; readline splits it at blanks (not escaped ones) and sets = and :
# apart as words of their own.
complete_line() {
    local line="$1" word="" words=() i c
    for ((i = 0; i < ${#line}; i++)); do
        c="${line:i:1}"
        if [[ $c == '\' ]]; then
            word+="$c${line:i+1:1}"
            ((i += 1))
        elif [[ $c == ' ' ]]; then
            [[ -z $word ]] || words+=("$word")
            word=""
        elif [[ $c == '=' || $c == ':' ]]; then
            [[ -z $word ]] || words+=("$word")
            words+=("$c")
            word=""
        else
            word+="$c"
        fi
    done
    words+=("$word")
    COMP_LINE="$line"
    COMP_POINT=${#line}
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMPREPLY=()
    _dravix dravix "${words[-1]}" "${words[-2]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

# line | what it offers, in any order (a blank within a word escaped, as bash shows it)
cases=(
    'dravix |--help --version live measure params presets render snapshot'
    'dravix re|render'
    'dravix render --fo|--format'
    'dravix render --no|--no-limit'
    'dravix measure --|--from-list --json --recursive'
    'dravix live --p|--pipewire --preset'
    'dravix live --fo|'
    'dravix render in.wav out.mp3 --format |aiff flac mp3 ogg opus rf64 w64 wav'
    'dravix render --bits |16 24 32f'
    'dravix snapshot ui.png --drawer |closed open'
    'dravix snapshot ui.png --scale |100 75 85'
    'dravix render -j |'
    'dravix render in.wav -o |out'
    'dravix render --temp-dir |out'
    'dravix presets --export |out'
    'dravix measure |in.wav noisy.preset out'
    'dravix render --preset no|noisy-room noisy.preset'
    'dravix live --preset |gentle-cleanup noisy-room podcast-quiet-room voice-over-close in.wav noisy.preset out'
    'dravix render --set nr|nr= nrbyp='
    'dravix render --set nrbyp=|Off On'
    'dravix live --set enhs=|High Off On'
    'dravix render --set enhs=o|Off On'
    'dravix render --set fq3t=Low|Low\ Pass Low\ Shelf'
    'dravix render --set fq3t=low\ s|Low\ Shelf'
    'dravix render --set thr=|'
)
status=0
for entry in "${cases[@]}"; do
    line="${entry%%|*}"
    read -a words <<<"${entry#*|}" # the backslashes escape, as in the shell
    want="$( ((${#words[@]} == 0)) || printf '%q\n' "${words[@]}" | sort | paste -sd ' ')"
    got="$(complete_line "$line")"
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line' offers '$got', not '$want'" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "completion: ${#cases[@]} lines complete as they should"
exit $status
