#!/usr/bin/env bash
# A Slurm job array that renders a long list of recordings: each array task takes its share of the
# list and renders it with `dravix render --from-list`, writing a report of its own.
#
#   sbatch --array=0-15 render-array.sh 16 LIST OUTDIR [render options...]
#
#   16        how many shares the list is cut into; the array's task ids are the shares' numbers,
#             0 to 15. Keep it when resubmitting a few of them (sbatch --array=3,7 ...), so that
#             each task gets the share it had.
#   LIST      paths to render, one a line, as `dravix render --from-list` reads them: `#` starts a
#             comment, and a path that is not absolute is taken from the job's working folder (the
#             one sbatch ran in, unless --chdir).
#   OUTDIR    where the outputs go, on a file system every node sees.
#   options   passed to `dravix render` as they are: --preset, --set, --format, --loudness, ...
#
# A file's share follows from its name alone (without its extension), so two files that would make
# the same output land in the same task, whose dravix refuses them in one line as a local batch
# does. A folder in the list goes whole to one task; list its files instead to spread them out.
# An output that is there already is skipped, so a task that was stopped (time limit, scancel, a
# node lost) and is submitted again renders only what it had not finished. The task's report goes
# to OUTDIR/reports/render-JOB_TASK.json, a new one for each submission.
# dravix is the one on PATH on the nodes, or the program $DRAVIX names.
#SBATCH --job-name=dravix-render
#SBATCH --output=dravix-render-%A_%a.log
#SBATCH --cpus-per-task=4
set -euo pipefail

fail() { echo "render-array: $*" >&2; exit 2; }

[ $# -ge 3 ] || fail "usage: sbatch --array=0-N render-array.sh SHARES LIST OUTDIR [render options...]"
shares="$1" list="$2" out="$3"
shift 3
[[ "$shares" =~ ^[1-9][0-9]{0,5}$ ]] || fail "SHARES must be a whole number from 1, not '$shares'"
task="${SLURM_ARRAY_TASK_ID:-}"
[ -n "$task" ] || fail "not an array task: submit with sbatch --array=0-$((shares - 1))"
[ "$task" -lt "$shares" ] || fail "task $task has no share: the list is cut into $shares (task ids 0 to $((shares - 1)))"
for option in "$@"; do
    case "$option" in
        -o | --output-dir | --from-list | --report)
            fail "$option is this script's to set; pass the list and the output folder as arguments" ;;
        --overwrite)
            fail "--overwrite would render a resubmitted task's whole share again; render into a new folder instead" ;;
    esac
done

# Absolute paths, so that neither can be read as an option, nor change meaning with a folder change.
[[ "$list" == /* ]] || list="$PWD/$list"
[[ "$out" == /* ]] || out="$PWD/$out"
{ [ -f "$list" ] && [ -r "$list" ]; } || fail "the list '$list' is not a readable file"
[ ! -e "$out" ] || [ -d "$out" ] || fail "the output folder '$out' is not a folder"
# As dravix does, a mistyped folder is refused rather than made with all the folders above it.
[ -d "$(dirname -- "$out")" ] || fail "the output folder '$out' cannot be made: '$(dirname -- "$out")' does not exist"
dravix="${DRAVIX:-dravix}"
command -v "$dravix" > /dev/null || fail "'$dravix' is not a program here: put dravix on PATH or name it in DRAVIX"

# Tasks that start together make the same folders: mkdir -p takes one made a moment before.
reports="$out/reports"
mkdir -p -- "$reports"

# The name's stem is hashed byte by byte (LC_ALL=C), the same on every node whatever its locale,
# modulo a prime under 2^31 so that a double holds every product exactly; three steps of a
# multiplicative generator then spread names that differ in a digit or two (take1, take2, ...)
# as evenly over the shares as names drawn at random. The list is redirected rather than named,
# as awk would take a name with "=" for an assignment.
share="$(LC_ALL=C awk -v shares="$shares" -v task="$task" '
    BEGIN { for (i = 1; i < 256; ++i) code[sprintf("%c", i)] = i }
    {
        path = $0
        gsub(/^[ \t\r]+|[ \t\r]+$/, "", path)
        if (path == "" || substr(path, 1, 1) == "#")
            next
        name = path
        sub(/\/+$/, "", name)
        sub(/.*\//, "", name)
        sub(/\.[^.]*$/, "", name)
        hash = 0
        for (i = 1; i <= length(name); ++i)
            hash = (hash * 257 + code[substr(name, i, 1)]) % 2147483647
        for (round = 0; round < 3; ++round)
            hash = (hash * 48271 + 1) % 2147483647
        if (hash % shares == task)
            print path
    }' < "$list")"

if [ -z "$share" ]; then
    echo "render-array: task $task of $shares: nothing in its share of '$list'"
    exit 0
fi
echo "render-array: task $task of $shares: $(printf '%s\n' "$share" | wc -l) paths of '$list' on $(hostname)"
exec "$dravix" render --from-list - -o "$out" --report "$reports/render-${SLURM_ARRAY_JOB_ID:-$$}_${task}.json" \
    --jobs "${SLURM_CPUS_PER_TASK:-1}" "$@" <<< "$share"
