#!/usr/bin/env bash
# private_x_files from scripts/lib.sh, with real X servers: a script that calls it reaches no X socket
# or lock outside its own run, and still runs as it would without it. Every case is a small script
# that calls private_x_files first, as scripts/desktops does; it runs beside a server of this test's
# own, started on the shared /tmp, which stands for a server somebody else runs on this machine.
# Prints one line per case; the exit status counts the failures. Needs root (a mount namespace), and
# exits 77 (skipped) without it.
# Usage: private_x_files_test.sh <path to scripts/lib.sh>
set -euo pipefail

lib="$1"
[[ $(id -u) -eq 0 ]] || {
    echo "skipped: a mount namespace needs root"
    exit 77
}
# shellcheck source=scripts/lib.sh
source "$lib"
# Not under /tmp, which the cases' scripts see a fresh one of.
work="$(mktemp -d /var/tmp/quorvel-private-x-files.XXXXXX)"
on_exit "rm -rf '$work'"

# start_neighbour: a server with a socket file and a lock, as one started with a display number has,
# fresh for each case. -displayfd picks a free number; the lock that it does not write is written
# here, for it, never over another's, and only the one written here is removed here.
start_neighbour() {
    rm -f "$work/display"
    mkfifo "$work/display"
    Xvfb -displayfd 3 -noreset -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    neighbour_pid=$!
    on_exit "stop_neighbour $neighbour_pid"
    read -r -t 60 neighbour <"$work/display" || die "the neighbour did not start: $(cat "$work/xvfb.log")"
    (set -C && printf '%10d\n' "$neighbour_pid" >"/tmp/.X$neighbour-lock") ||
        die "/tmp/.X$neighbour-lock exists already"
    on_exit "remove_lock $neighbour $neighbour_pid"
}
stop_neighbour() {
    kill "$1" 2>/dev/null || return 0
    wait "$1" 2>/dev/null || true
}
remove_lock() {
    [[ $(cat "/tmp/.X$1-lock" 2>/dev/null) == "$(printf '%10d' "$2")" ]] && rm -f "/tmp/.X$1-lock"
    return 0
}

# case_script <name>: the body of one case; it runs after private_x_files and must exit 0. It gets
# the neighbour's display number as $neighbour.
case_script() {
    case "$1" in
    a-server-that-takes-the-neighbours-files-for-stale-removes-only-its-own-view)
        # What XWayland launchers do with a lock whose pid they cannot see, and with their display's
        # files when they end: the removal reaches nothing outside.
        cat <<'CASE'
rm -f "/tmp/.X11-unix/X$neighbour" "/tmp/.X$neighbour-lock"
CASE
        ;;
    servers-and-clients-work-inside)
        # The fresh /tmp and its socket folder are open to every user, as servers that run as another
        # user expect (sway runs as nobody, and its XWayland with it). A server started inside takes
        # another number than the neighbour's and takes clients through its socket file.
        cat <<'CASE'
[[ $(stat -c %a /tmp/.X11-unix) == 1777 && $(stat -c %a /tmp) == 1777 ]]
start_xvfb
[[ ${DISPLAY#:} != "$neighbour" && -S /tmp/.X11-unix/X${DISPLAY#:} ]]
xprop -root -f _QUORVEL_MARK 8s -set _QUORVEL_MARK inside
unshare --net xprop -root _QUORVEL_MARK | grep -q '"inside"'
CASE
        ;;
    the-script-runs-again-once-with-its-arguments)
        # Once inside, a second call (a script that another one runs) returns where it is.
        cat <<'CASE'
(($# == 3)) && [[ $1 == "two words" && -z $2 && $3 == '$not*expanded' ]]
ns="$(readlink /proc/self/ns/mnt)"
private_x_files "$0" again
[[ $(readlink /proc/self/ns/mnt) == "$ns" && $1 == "two words" ]]
CASE
        ;;
    a-tmpdir-in-the-old-tmp-is-dropped)
        cat <<'CASE'
[[ -z ${TMPDIR:-} ]]
mktemp -d >/dev/null
CASE
        ;;
    esac
}

# case_arguments <name>: what the case's script is started with.
case_arguments() {
    # shellcheck disable=SC2016 # arguments that must arrive unexpanded
    case "$1" in
    the-script-runs-again-once-with-its-arguments) printf '%s\0' "two words" "" '$not*expanded' ;;
    esac
}

# What a case's script must leave outside: the neighbour's socket file and lock, and the neighbour
# answering clients through that socket file. A client in a network namespace of its own sees no
# abstract socket, so it can reach the server only through the file.
neighbour_intact() {
    [[ -S /tmp/.X11-unix/X$neighbour ]] || {
        echo "the neighbour's socket file /tmp/.X11-unix/X$neighbour is gone"
        return 1
    }
    [[ -f /tmp/.X$neighbour-lock ]] || {
        echo "the neighbour's lock /tmp/.X$neighbour-lock is gone"
        return 1
    }
    # With no socket to reach, a client in an empty network namespace can wait on and on.
    timeout 60 unshare --net xprop -display ":$neighbour" -root >/dev/null || {
        echo "the neighbour takes no client through its socket file"
        return 1
    }
}

cases=(
    a-server-that-takes-the-neighbours-files-for-stale-removes-only-its-own-view
    servers-and-clients-work-inside
    the-script-runs-again-once-with-its-arguments
    a-tmpdir-in-the-old-tmp-is-dropped
)
failures=0
for name in "${cases[@]}"; do
    start_neighbour
    mkdir -p "/tmp/quorvel-old-tmpdir-$$"
    {
        # shellcheck disable=SC2016 # expanded when the case runs
        printf 'set -euo pipefail\nsource %q\nprivate_x_files "$0" "$@"\nneighbour=%q\n' "$lib" "$neighbour"
        case_script "$name"
    } >"$work/$name"
    status=0
    mapfile -d '' -t arguments < <(case_arguments "$name")
    TMPDIR="/tmp/quorvel-old-tmpdir-$$" bash "$work/$name" "${arguments[@]}" >"$work/out" 2>&1 || status=$?
    rmdir "/tmp/quorvel-old-tmpdir-$$"
    if ! neighbour_intact >>"$work/out" 2>&1 && ((status == 0)); then
        status=1
    fi
    stop_neighbour "$neighbour_pid"
    remove_lock "$neighbour" "$neighbour_pid"
    if ((status == 0)); then
        printf 'ok    %s\n' "$name"
    else
        printf 'FAIL  %s (status %d)\n' "$name" "$status"
        sed 's/^/      /' "$work/out"
        failures=$((failures + 1))
    fi
done
exit "$failures"
