#!/usr/bin/env bash
# Wall time of `./dravix params` on a built tree against the renderer binary itself: the median
# of 15 calls each, as whole processes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/dravix" params > /dev/null # builds what is out of date first

median() {
    local times=()
    for _ in $(seq 15); do
        local start end
        start=$(date +%s%N)
        "$@" > /dev/null
        end=$(date +%s%N)
        times+=($(( (end - start) / 1000 )))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n 8p
}

launcher=$(median "$root/dravix" params)
direct=$(median "$root/build/dravix" params)
printf './dravix params: %d.%03d s   build/dravix params: %d.%03d s   (median of 15 wall times)\n' \
    $((launcher / 1000000)) $((launcher / 1000 % 1000)) $((direct / 1000000)) $((direct / 1000 % 1000))
