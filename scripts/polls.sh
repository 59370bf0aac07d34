# shellcheck shell=bash
# The paired polls of scripts/bench, which its namespace helper (scripts/netns/prober-polls) runs too;
# sourced after lib.sh. The caller sets runs, servers, dir (for fping's log), addresses and, for
# paired_polls, the array fping_prefix.
# shellcheck disable=SC2154  # the caller's variables

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -n 1; }
value_of() { sed -n "s/.*\\b$1=\\([0-9.]*\\).*/\\1/p" <<<"$2"; }
# median_of <key> <lines>: the median of the key's values in lines of key=value pairs.
median_of() { value_of "$1" "$2" | median; }

# fping_ms [command prefix...]: the wall time of fping sending the poll's echoes all at once: -i0 sends
# them back to back, -t300 is the poll's timeout. Every address must answer.
fping_ms() {
    local start end status=0
    start=$(date +%s%N)
    "$@" fping -c1 -i0 -t300 -q "${addresses[@]}" 2>"$dir/fping.log" || status=$?
    end=$(date +%s%N)
    if ((status != 0)); then
        cat "$dir/fping.log" >&2
        die "fping did not get an answer from every address (status $status)"
    fi
    awk -v ns=$((end - start)) 'BEGIN { printf "%.1f", ns / 1e6 }'
}

# paired_polls <label> <poll_bench command...>: pairs of one timed poll (after one warm-up poll in the
# same process, so that the window is built and laid out) and one fping run under the prefix in the
# array fping_prefix. Every poll must leave one online row per server (poll_bench checks). Prints
# each pair on stderr and the medians as one line; sets poll_ms, fping_ms, ratio, gui_latency_p99_ms
# and gui_latency_max_ms.
paired_polls() {
    local label="$1" out line pair p f
    shift
    local polls=() fpings=() ratios=() p99s=() maxes=()
    for ((pair = 1; pair <= runs; pair++)); do
        out="$("$@" --servers "$servers" --runs 1 --warm-up 1)" || {
            printf '%s\n' "$out" >&2
            die "poll_bench failed ($label)"
        }
        line="$(tail -n 1 <<<"$out")"
        p="$(value_of median_ms "$line")"
        f="$(fping_ms "${fping_prefix[@]}")"
        polls+=("$p")
        fpings+=("$f")
        ratios+=("$(awk -v a="$p" -v b="$f" 'BEGIN { printf "%.2f", a / b }')")
        p99s+=("$(value_of gui_latency_p99_ms "$line")")
        maxes+=("$(value_of gui_latency_max_ms "$line")")
        printf '%s pair %d: poll_ms=%s fping_ms=%s ratio=%s %s\n' "$label" "$pair" "$p" "$f" "${ratios[-1]}" \
            "$(grep -o 'hand_offs_per_server=[0-9.]*' <<<"$out" | tail -n 1)" >&2
    done
    poll_ms="$(printf '%s\n' "${polls[@]}" | median)"
    fping_ms="$(printf '%s\n' "${fpings[@]}" | median)"
    ratio="$(printf '%s\n' "${ratios[@]}" | median)"
    gui_latency_p99_ms="$(printf '%s\n' "${p99s[@]}" | median)"
    gui_latency_max_ms="$(printf '%s\n' "${maxes[@]}" | maximum)"
    echo "$label: poll${servers}_ms=$poll_ms fping_ms=$fping_ms ratio=$ratio gui_latency_p99_ms=$gui_latency_p99_ms" \
        "gui_latency_max_ms=$gui_latency_max_ms pairs=$runs"
}
