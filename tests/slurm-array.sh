#!/usr/bin/env bash
# The Slurm job-array recipe on a private one-node cluster: its outputs are byte for byte those of a
# local batch of the same list, each file rendered by exactly one task; and a task stopped part-way,
# once by SIGKILL as a lost node would and once by scancel, then submitted again, renders only what
# it had not finished, leaving the files it had made untouched.
# usage: tests/slurm-array.sh DRAVIX
set -euo pipefail
trap 'echo "slurm-array.sh: line $LINENO failed" >&2' ERR
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dravix="$1"
recipe="$here/../examples/slurm/render-array.sh"
shares=3

work="$(mktemp -d)"
eval "$("$here/slurm-private.sh" start)"
trap '"$here/slurm-private.sh" stop "$DRAVIX_SLURM_DIR"; rm -rf "$work"' EXIT
export DRAVIX="$dravix"
cd "$work"

# Fourteen recordings, each at a pitch of its own (so that one file's output cannot pass for
# another's), WAV in stereo at 48 kHz and FLAC in mono at 44.1 kHz, some under names a careless
# script would mangle: a space, "=", a leading dash, a letter outside ASCII.
names=(one two "three four" "five=5" -six seven eight nine ten eleven twelve thirteen fourteen fünfzehn)
mkdir -p "in/sub folder"
list="$work/all files.txt"
{
    echo "# recordings to clean"
    echo
} > "$list"
# A buzz at a pitch of its own, swelling and fading, over a bed of pink noise.
voice() { # PITCH RATE FILE OPTIONS...
    local pitch=$1 rate=$2 file=$3
    shift 3
    ffmpeg -v error -f lavfi -i "sine=f=$pitch:r=$rate:d=40" -f lavfi -i "sine=f=$((2 * pitch)):r=$rate:d=40" \
        -f lavfi -i "anoisesrc=c=pink:r=$rate:a=0.003:d=40:seed=$pitch" \
        -filter_complex "[0][1]amix=inputs=2,tremolo=f=0.4:d=0.9[v];[v][2]amix=inputs=2" "$@" -- "$file"
}
for i in "${!names[@]}"; do
    if ((i % 2)); then
        file="in/sub folder/${names[i]}.flac"
        voice $((110 + 9 * i)) 44100 "$file" -c:a flac
    else
        file="in/${names[i]}.wav"
        voice $((110 + 9 * i)) 48000 "$file" -ac 2 -c:a pcm_s16le
    fi
    # Paths relative to the folder sbatch runs in, and absolute ones.
    if ((i % 3)); then echo "$file"; else echo "  $work/$file"; fi >> "$list"
done
options=(--preset noisy-room --format flac)

# Waits for a job to leave the queue; prints its tasks' states.
finish() {
    local job=$1 deadline=$((SECONDS + 300))
    while [ -n "$(squeue -h -j "$job" -o %i 2> /dev/null)" ]; do
        ((SECONDS < deadline)) || { echo "job $job still queued after 300 s"; squeue; exit 1; }
        sleep 0.2
    done
    scontrol -o show job "$job" | grep -o 'JobState=[A-Z_]*' | sort | uniq -c
}
# "STATUS INPUT" lines of the reports given.
records() { jq -r '.[] | "\(.status) \(.input)"' "$@" | sort -k2; }
# The folder's audio outputs (not the reports nor temporaries), each with its modification time to the nanosecond.
outputs() { find "$1" -path "$1/reports" -prune -o -type f ! -name '.*' -printf '%P %T@\n' | sort; }
names_in() { outputs "$1" | sed 's/ [^ ]*$//'; }
same_outputs() { # A B: the same audio files, byte for byte
    diff <(names_in "$1") <(names_in "$2") || { echo "$1 and $2 hold different files"; exit 1; }
    while read -r name; do
        cmp -- "$1/$name" "$2/$name" || { echo "$2/$name differs from $1/$name"; exit 1; }
    done < <(names_in "$1")
}
temporaries() { find "$1" -maxdepth 1 -name '.*.dravix-*' | wc -l; }

echo "== what the script refuses, in one line, making nothing"
touch a-file out.txt err.txt
refused() { # TASK EXPECTED ARGS...: the script run as array task TASK ("" for none) refuses ARGS
    local task=$1 expected=$2 status=0 before
    shift 2
    before=$(ls -A)
    if [ -n "$task" ]; then
        SLURM_ARRAY_TASK_ID=$task "$recipe" "$@" > out.txt 2> err.txt || status=$?
    else
        env -u SLURM_ARRAY_TASK_ID "$recipe" "$@" > out.txt 2> err.txt || status=$?
    fi
    if [ $status -ne 2 ] || [ -s out.txt ] || [ "$(wc -l < err.txt)" -ne 1 ] || ! grep -qF -- "$expected" err.txt \
        || [ "$(ls -A)" != "$before" ]; then
        echo "render-array.sh $* (task '$task'): exit $status, not one line with \"$expected\" and nothing made:"
        cat out.txt err.txt; exit 1
    fi
}
refused 0 "SHARES must be a whole number" x "$list" refused
refused 0 "SHARES must be a whole number" 0 "$list" refused
refused "" "not an array task: submit with sbatch --array=0-2" 3 "$list" refused
refused 3 "task 3 has no share" 3 "$list" refused
refused 0 "is not a readable file" 3 "$work/no list" refused
refused 0 "is not a readable file" 3 in refused
refused 0 "is not a folder" 3 "$list" a-file
refused 0 "'$work/no folder' does not exist" 3 "$list" "no folder/refused"
refused 0 "-o is this script's to set" 3 "$list" refused --preset noisy-room -o elsewhere
refused 0 "--report is this script's to set" 3 "$list" refused --report r.json
refused 0 "--overwrite would render a resubmitted task's whole share again" 3 "$list" refused --overwrite
DRAVIX="$work/no dravix" refused 0 "is not a program here" 3 "$list" refused
refused 0 "usage: sbatch --array=0-N" 3 "$list"

echo "== 10000 numbered names in 32 shares: each in one share, the shares even"
# A dravix that prints the list it is given.
printf '#!/bin/sh\ncat\n' > print-list
chmod +x print-list
seq 10000 | awk '{ print "/archive/show " $1 % 40 "/episode-" $1 ".wav" }' > numbered.txt
for t in $(seq 0 31); do
    SLURM_ARRAY_TASK_ID=$t DRAVIX="$work/print-list" "$recipe" 32 numbered.txt spread | tail -n +2 > "share-$t.txt"
done
cat share-*.txt | sort | diff -q - <(sort numbered.txt) > /dev/null || { echo "the shares do not hold each name once"; exit 1; }
wc -l share-*.txt | awk '$2 != "total" && ($1 < 0.75 * 10000 / 32 || $1 > 1.25 * 10000 / 32) { print "uneven shares:", $0; uneven = 1 }
                        END { exit uneven }'
rm share-*.txt

echo "== a local batch of the list"
"$dravix" render --from-list "$list" -o local "${options[@]}" --jobs 2 > /dev/null
[ "$(outputs local | wc -l)" -eq ${#names[@]} ] || { echo "the local batch did not render every file"; exit 1; }

echo "== the array, $shares tasks of one CPU each"
job=$(sbatch --parsable --array=0-$((shares - 1)) --cpus-per-task=1 "$recipe" $shares "$list" array "${options[@]}")
finish "$job" | tee "$work/states"
grep -q "^ *$shares JobState=COMPLETED$" "$work/states" || { cat dravix-render-"$job"_*.log; exit 1; }
same_outputs local array
records array/reports/render-"$job"_*.json > rendered
# Every input rendered, and by one task only.
if [ "$(cut -d' ' -f1 rendered | sort -u)" != rendered ] || [ "$(cut -d' ' -f2- rendered | sort -u | wc -l)" -ne ${#names[@]} ] \
    || [ "$(wc -l < rendered)" -ne ${#names[@]} ]; then
    echo "the tasks' reports do not show each input rendered once:"; cat rendered; exit 1
fi
echo "the array's outputs are the local batch's, byte for byte; each input rendered once"

# The largest share (at least five of fourteen) is stopped, submitted again, stopped again and
# finished; its one CPU renders one file at a time.
task=$(for t in $(seq 0 $((shares - 1))); do
    report="array/reports/render-${job}_$t.json"
    echo "$([ -f "$report" ] && jq length "$report" || echo 0) $t"
done | sort -rn | head -1)
share=${task% *} task=${task#* }
echo "== task $task ($share files), stopped part-way twice"
# Submits the task and stops it once it has made one more output and begun the next: with scancel,
# which sends SIGTERM (asked for SIGKILL too), or with SIGKILL to the task's dravix, as the kernel's
# out-of-memory killer or a node's loss would end it.
is_dravix() { [[ $1 =~ ^[1-9][0-9]*$ ]] && [ "$(cat "/proc/$1/comm" 2> /dev/null)" = dravix ]; }
stopped_after_one() { # scancel|kill
    local before pid="" deadline=$((SECONDS + 120))
    before=$(outputs resume | wc -l)
    stopped=$(sbatch --parsable --array="$task" --cpus-per-task=1 "$recipe" $shares "$list" resume "${options[@]}")
    until [ -n "$pid" ] && [ "$(outputs resume | wc -l)" -gt "$before" ] && [ "$(temporaries resume)" -gt 0 ]; do
        ((SECONDS < deadline)) || { echo "task $task made nothing in 120 s"; cat dravix-render-"$stopped"_*.log; exit 1; }
        # The task's one process, dravix itself (the script execs it), once it runs. listpids shows
        # -1 for a step still starting, which kill would take for every process there is: only a
        # process id that names the task's dravix will do.
        if [ -z "$pid" ]; then
            pid=$( (scontrol listpids "$stopped" 2> /dev/null || true) | awk '$3 == "batch" && $1 ~ /^[0-9]+$/ && $1 > 1 { print $1; exit }')
            is_dravix "$pid" || pid=""
        fi
        sleep 0.02
    done
    if [ "$1" = scancel ]; then
        scancel "$stopped"
    else
        is_dravix "$pid" || { echo "task $task's dravix ($pid) ended before it could be killed"; exit 1; }
        kill -KILL "$pid"
    fi
    finish "$stopped" > /dev/null
}
mkdir resume
stopped_after_one kill
after_kill=$(outputs resume)
# What a lost node leaves: the temporary its dravix was writing, which the next run clears.
[ "$(temporaries resume)" -eq 1 ] || { echo "SIGKILL left $(temporaries resume) temporaries, not the one being written"; ls -A resume; exit 1; }
stopped_after_one scancel
cancelled=$stopped
after_cancel=$(outputs resume)
grep -q "removed 1 temporary file" dravix-render-"$cancelled"_"$task".log \
    || { echo "the resubmitted task did not clear the temporary the killed one left"; cat dravix-render-"$cancelled"_"$task".log; exit 1; }
# scancel's SIGTERM ends dravix between two blocks: no temporary left, and a report of what it
# rendered before it stopped.
[ "$(temporaries resume)" -eq 0 ] || { echo "scancel left temporaries"; ls -A resume; exit 1; }
diff <(records resume/reports/render-"$cancelled"_"$task".json | sed -n 's|^rendered .*/||p' | sed 's/\.[^.]*$//' | sort) \
    <(comm -13 <(echo "$after_kill") <(echo "$after_cancel") | sed 's/\.[^.]* [^ ]*$//' | sort) \
    || { echo "the cancelled task's report does not name the files it made"; exit 1; }
[ "$(wc -l <<< "$after_cancel")" -lt "$share" ] || { echo "task $task finished before scancel stopped it"; exit 1; }

finished=$(sbatch --parsable --array="$task" --cpus-per-task=1 "$recipe" $shares "$list" resume "${options[@]}")
finish "$finished" | grep -q '^ *1 JobState=COMPLETED$' || { cat dravix-render-"$finished"_"$task".log; exit 1; }
# The files made before each stop kept their times; none was rendered twice.
for made in "$after_kill" "$after_cancel"; do
    diff <(echo "$made") <(outputs resume | grep -Fx -f <(echo "$made")) > /dev/null \
        || { echo "a file made before a stop was made again:"; diff <(echo "$made") <(outputs resume); exit 1; }
done
[ "$(grep -c '^skipped ' <(records resume/reports/render-"$finished"_"$task".json))" -eq "$(wc -l <<< "$after_cancel")" ] \
    || { echo "the last submission did not skip exactly the files made before"; records resume/reports/*.json; exit 1; }
# The task's outputs are the array's own for that share, and nothing else.
mkdir share
while read -r name; do cp -p -- "array/$name" "share/$name"; done < <(names_in resume)
[ "$(outputs share | wc -l)" -eq "$share" ] || { echo "the resumed task made $(outputs share | wc -l) files of $share"; exit 1; }
same_outputs share resume
echo "task $task resumed twice: the $(wc -l <<< "$after_kill") and then $(wc -l <<< "$after_cancel") of its $share files made before each stop were kept, the rest rendered"
