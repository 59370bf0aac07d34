# shellcheck shell=bash
# Shared by the scripts in this folder; sourced, never run. The callers set
# `set -euo pipefail`. Functions that scripts/test calls inside a condition check every step
# themselves, because bash ignores `set -e` there.

quorvel_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

say() { printf 'quorvel: %s\n' "$*" >&2; }

# ignore_user_server_list: the program reads $XDG_CONFIG_HOME/quorvel/server.txt before the list beside
# it; a benchmark or check that puts its own list there must not get the list of whoever runs it.
ignore_user_server_list() { export XDG_CONFIG_HOME="$quorvel_root/build/no-user-config"; }
die() {
    say "$*"
    exit 1
}
# fail <message>: dies naming the check that failed, from the caller's check variable when it sets one.
# shellcheck disable=SC2154  # check is the caller's
fail() { die "${check:+$check: }$*"; }

# The title of the program's window, which the scripts find it by.
# shellcheck disable=SC2034  # used by the scripts that source this file
quorvel_window_title="Quorvel - Larkmere"

# _quorvel_seconds_since <start>: the time since start (${EPOCHREALTIME/./}) in seconds, to a tenth.
_quorvel_seconds_since() {
    local tenths=$(((${EPOCHREALTIME/./} - $1) / 100000))
    printf '%d.%d' $((tenths / 10)) $((tenths % 10))
}

# step <label> <command...>: runs one step and says how long it took. A failure inside the step ends
# the script as set -e has it.
step() {
    local label="$1" start
    shift
    start=${EPOCHREALTIME/./}
    "$@"
    say "$label: done in $(_quorvel_seconds_since "$start") s"
}

# timed <label> <command...>: runs the command, says how long it took and adds a line to the caller's
# summary array; returns the command's status. bash ignores set -e inside the command, so it has to
# check its own steps.
timed() {
    local label="$1" start status=0 result=ok seconds
    shift
    start=${EPOCHREALTIME/./}
    "$@" || status=$?
    ((status == 0)) || result="FAILED (status $status)"
    seconds="$(_quorvel_seconds_since "$start")"
    summary+=("$(printf '%-10s %7s s  %s' "$label" "$seconds" "$result")")
    say "$label: $result after $seconds s"
    return "$status"
}

# close_window <window id> [delete|net]: asks the window to close. delete (the default) sends it
# WM_DELETE_WINDOW, as a window manager's close button or a compositor's close does; net asks the window
# manager to close it (_NET_CLOSE_WINDOW, as a task bar does), which then sends WM_DELETE_WINDOW. Runs
# behind the caller's x_as command prefix when it has one.
close_window() {
    # shellcheck disable=SC2154  # x_as is the caller's, when it has one
    "${x_as[@]+"${x_as[@]}"}" python3 - "$1" "${2:-delete}" <<'PY'
import ctypes, sys

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

class Event(ctypes.Union):
    _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("quorvel: cannot open the X display")
window = int(sys.argv[1], 0)
event = Event()
event.message.type = 33  # ClientMessage
event.message.window = window
event.message.format = 32
if sys.argv[2] == "net":
    event.message.message_type = x11.XInternAtom(display, b"_NET_CLOSE_WINDOW", 0)
    event.message.data[1] = 2  # a pager or task bar asks
    sent = x11.XSendEvent(display, x11.XDefaultRootWindow(display), 0, (1 << 19) | (1 << 20), ctypes.byref(event))
else:
    event.message.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.message.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    sent = x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
if not sent:
    sys.exit("quorvel: could not send the close request")
x11.XFlush(display)
x11.XCloseDisplay(display)
PY
}

# Cleanup actions run on exit, last registered first, so one EXIT trap serves every helper below.
_quorvel_exit_actions=()
_quorvel_run_exit_actions() {
    local i
    for ((i = ${#_quorvel_exit_actions[@]} - 1; i >= 0; i--)); do
        eval "${_quorvel_exit_actions[i]}" || true
    done
}
trap _quorvel_run_exit_actions EXIT
on_exit() { _quorvel_exit_actions+=("$*"); }

# The previous release, 1.0.0.0 as CPack built it, which the package stage upgrades from; a shallow
# clone may lack its commit.
previous_release_commit=599724717a25ae056cd80db27969c36c6894efb6
has_previous_release() { git -C "$quorvel_root" cat-file -e "$previous_release_commit^{commit}" 2>/dev/null; }

as_root() {
    if [[ $(id -u) -eq 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        die "need root to run '$*', and sudo is not installed; run this script as root"
    fi
}

# ensure_packages [list file...]: installs whatever the lists (scripts/debian-packages if none is
# given) name that is not installed yet. With everything present it is one dpkg-query call, so the
# everyday run pays nothing for it.
ensure_packages() {
    local wanted=() line name status missing=() list
    (($#)) || set -- "$quorvel_root/scripts/debian-packages"
    for list in "$@"; do
        [[ -r $list ]] || {
            say "cannot read the package list $list"
            return 1
        }
        while IFS= read -r line || [[ -n $line ]]; do
            line="${line%%#*}"
            read -r name _ <<<"$line" || true
            [[ -n ${name:-} ]] && wanted+=("$name")
        done <"$list"
    done
    ((${#wanted[@]})) || return 0

    declare -A installed=()
    # dpkg-query fails for names it has never heard of; those are simply missing.
    while read -r name status; do
        [[ $status == installed ]] && installed[$name]=1
    done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true)
    for name in "${wanted[@]}"; do
        [[ -n ${installed[$name]:-} ]] || missing+=("$name")
    done
    ((${#missing[@]})) || return 0

    say "installing ${missing[*]}"
    as_root apt-get update || return 1
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" ||
        return 1
}

# build_tree <dir> <cmake args...>: configure (cheap when nothing changed) and build with Ninja.
build_tree() {
    local dir="$1"
    shift
    cmake -S "$quorvel_root" -B "$dir" -G Ninja "$@" || return 1
    cmake --build "$dir" || return 1
}

# start_xvfb: starts a private Xvfb, registers its stop on exit, exports DISPLAY naming it and drops
# WAYLAND_DISPLAY. Always a server of its own, so nothing depends on, or opens a window on, the
# desktop of whoever runs this.
#   -displayfd: the server picks a free display number itself and writes it once it accepts
#     connections, so no number is guessed (another server may take it first) and none is polled.
#   -noreset: by default Xvfb resets when its last client disconnects; a client that connects during
#     that reset is refused ("could not connect to display"), which made a start right after a
#     readiness probe fail now and then.
start_xvfb() {
    local dir pid number=""
    # Until the server answers, no display at all: a failure must not leave the caller on another one.
    unset DISPLAY WAYLAND_DISPLAY
    dir="$(mktemp -d)" || return 1
    on_exit "rm -rf '$dir'"
    mkfifo "$dir/display" || return 1
    # The fifo's write end is open only in Xvfb, so the read below ends with the number or, should the
    # server fail, with end of file: it never waits on a server that has gone.
    Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    pid=$!
    on_exit "kill $pid 2>/dev/null; wait $pid 2>/dev/null"
    read -r -t 60 number <"$dir/display" || true
    if [[ ! $number =~ ^[0-9]+$ ]]; then
        say "Xvfb did not start:"
        cat "$dir/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$number"
    say "started Xvfb on display $DISPLAY"
}

# private_x_files <script> [args...]: runs the script again from its start, with the same arguments,
# in a mount namespace of its own whose /tmp is a fresh tmpfs; returns at once when it already runs in
# the namespace this made. Call it first thing, before anything is written to /tmp.
# X servers and the compositors that launch XWayland pick a display by the sockets in /tmp/.X11-unix
# and the locks /tmp/.X<n>-lock, decide for themselves whether another server's files are stale, and
# remove them: a server started with -displayfd keeps no lock, and the pid in a lock of a server in
# another pid namespace is one they cannot see. They also remove their display's files when they end.
# A server of someone else's then runs on with no socket file and no lock, out of reach of new
# clients. Seeing only the files of this script's servers, they can remove only those. The abstract
# sockets (@/tmp/.X11-unix/X<n>) stay shared, so no two servers take the same number.
private_x_files() {
    local script="$1" here
    shift
    here="$(readlink /proc/self/ns/mnt)" || return 1
    [[ ${QUORVEL_PRIVATE_TMP:-} == "$here" ]] && return 0
    [[ $(id -u) -eq 0 ]] || die "a /tmp of its own for the X servers needs root; run $script as root"
    command -v unshare >/dev/null || die "unshare (util-linux) is missing"
    # The fresh /tmp holds what the X11 libraries expect to find there. A checkout that lies in the
    # old /tmp (a clone in /tmp/x) is bound back to its own path, held meanwhile at a mount point
    # outside /tmp that is gone again before the script starts. A TMPDIR in the old /tmp is gone with
    # it. Exported last: its value is what tells the new run that it has arrived.
    # shellcheck disable=SC2016 # expanded by the shell inside
    exec unshare --mount --propagation private -- "$BASH" -c '
        set -e
        root="$1"
        shift
        held=""
        if [[ $root/ == /tmp/* ]]; then
            held="$(mktemp -d /var/tmp/quorvel-checkout.XXXXXX)"
            mount --bind "$root" "$held"
        fi
        mount -t tmpfs -o mode=1777,nosuid,nodev quorvel-tmp /tmp
        if [[ -n $held ]]; then
            mkdir -p "$root"
            mount --bind "$held" "$root"
            umount "$held"
            rmdir "$held"
        fi
        mkdir -m 1777 -p /tmp/.X11-unix /tmp/.ICE-unix
        [[ -d ${TMPDIR:-/tmp} ]] || unset TMPDIR
        QUORVEL_PRIVATE_TMP="$(readlink /proc/self/ns/mnt)"
        export QUORVEL_PRIVATE_TMP
        exec "$BASH" "$@"' private_x_files "$quorvel_root" "$script" "$@"
}

# write_example_server_list <dir>: a server.txt that pings only this machine. The file is UTF-8 with
# LF line ends, as Linux editors write it and open it readably; the program reads GBK lists too.
write_example_server_list() {
    local file="$1/server.txt" entry
    for entry in "本机=127.0.0.1" "回环二=127.0.0.2" "localhost=localhost"; do
        printf '%s\n' "$entry"
    done >"$file.tmp"
    mv "$file.tmp" "$file"
}

# ensure_accessibility_reader: what an AT-SPI reader beside the program needs (a D-Bus session with an
# accessibility bus, and Python's bindings), kept out of scripts/debian-packages. Debian's python3-gi
# serves its own python3 only, which need not be the first in PATH.
ensure_accessibility_reader() {
    if ! command -v dbus-run-session >/dev/null || [[ ! -x /usr/libexec/at-spi-bus-launcher ]] ||
        ! /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null; then
        say "installing dbus, at-spi2-core, python3-gi and gir1.2-atspi-2.0"
        as_root apt-get update
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends dbus at-spi2-core \
            python3-gi gir1.2-atspi-2.0
    fi
}
