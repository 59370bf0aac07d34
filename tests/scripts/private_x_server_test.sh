#!/usr/bin/env bash
# start_xvfb from scripts/lib.sh against a real Xvfb. Every case runs in a bash of its own under
# `set -euo pipefail`, as the scripts do, and prints one line; the exit status counts the failures.
# Usage: private_x_server_test.sh <path to scripts/lib.sh>
set -euo pipefail

lib="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# case_script <name>: the body of one case; it runs with lib.sh sourced and must exit 0.
case_script() {
    case "$1" in
    clients-in-turn-meet-the-same-server)
        # Each client leaves before the next one connects. A server that resets once its last client
        # has gone refuses a client during the reset or meets it with the marker wiped.
        cat <<'CASE'
start_xvfb
for round in 1 2 3 4 5; do
    xprop -root -f _QUORVEL_MARK 8s -set _QUORVEL_MARK "round $round"
    [[ $(xprop -root _QUORVEL_MARK) == "_QUORVEL_MARK(STRING) = \"round $round\"" ]]
done
CASE
        ;;
    a-display-already-set-is-not-borrowed)
        cat <<'CASE'
start_xvfb
outer="$DISPLAY"
inner="$(bash -c 'set -euo pipefail; source "$1"; start_xvfb; printf "%s\n" "$DISPLAY"' _ "$lib")"
[[ $inner =~ ^:[0-9]+$ && $inner != "$outer" ]]
CASE
        ;;
    the-server-ends-with-the-script)
        cat <<'CASE'
number="$(bash -c 'set -euo pipefail; source "$1"; start_xvfb; printf "%s\n" "${DISPLAY#:}"' _ "$lib")"
[[ $number =~ ^[0-9]+$ ]]
[[ ! -e /tmp/.X$number-lock ]]
CASE
        ;;
    a-server-that-fails-is-reported-inside-a-condition)
        # bash ignores `set -e` inside a condition, so the function must notice the failure itself.
        cat <<'CASE'
mkdir -p "$work/fake"
printf '#!/bin/sh\necho "Fatal server error: no screens found" >&2\nexit 1\n' >"$work/fake/Xvfb"
chmod +x "$work/fake/Xvfb"
export DISPLAY=:0 WAYLAND_DISPLAY=wayland-0
if PATH="$work/fake:$PATH" start_xvfb 2>"$work/said"; then
    exit 1
fi
[[ -z ${DISPLAY:-} ]]
grep -q "no screens found" "$work/said"
CASE
        ;;
    esac
}

cases=(
    clients-in-turn-meet-the-same-server
    a-display-already-set-is-not-borrowed
    the-server-ends-with-the-script
    a-server-that-fails-is-reported-inside-a-condition
)
failures=0
for name in "${cases[@]}"; do
    status=0
    lib="$lib" work="$work" bash -c "set -euo pipefail; source \"\$lib\"; $(case_script "$name")" \
        >"$work/out" 2>&1 || status=$?
    if ((status == 0)); then
        printf 'ok    %s\n' "$name"
    else
        printf 'FAIL  %s (status %d)\n' "$name" "$status"
        sed 's/^/      /' "$work/out"
        failures=$((failures + 1))
    fi
done
exit "$failures"
