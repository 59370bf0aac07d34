#!/usr/bin/env bash
# shellcheck disable=SC2317 # the checks below are called through check()
# The start-at-login command of the README and the man page, run as it stands on the repository's menu
# entry instead of the installed one, under a home of its own: the entry it makes must pass
# desktop-file-validate and differ from the menu entry only by --start on its Exec line, also when the
# command runs a second time. Prints one line a check; the exit status counts the failures.
# Usage: autostart_entry_test.sh <repository root>
set -euo pipefail

root="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
installed=/usr/share/applications/quorvel.desktop
failures=0

check() {
    local name="$1"
    shift
    if "$@" >"$work/said" 2>&1; then
        printf 'ok    %s\n' "$name"
    else
        printf 'FAIL  %s\n' "$name"
        sed 's/^/      /' "$work/said"
        failures=$((failures + 1))
    fi
}

# The command as a user copies it: the README's line, and the man page's with groff's escapes undone.
readme_command="$(grep '^mkdir -p ~/.config/autostart ' "$root/README.md" || true)"
man_command="$(grep '^mkdir \\-p \\(ti/.config/autostart ' "$root/docs/quorvel.1" |
    sed -e 's/\\-/-/g' -e 's/\\(ti/~/g' -e 's/\\(ha/^/g' -e "s/\\\\(aq/'/g" || true)"

one_line() { [[ -n $1 && $1 != *$'\n'* ]] || { echo "not exactly one command line: '$1'"; return 1; }; }
check "the README gives one command" one_line "$readme_command"
check "the man page gives one command" one_line "$man_command"
same() { [[ $1 == "$2" ]] || { printf 'README:   %s\nman page: %s\n' "$1" "$2"; return 1; }; }
check "both give the same command" same "$readme_command" "$man_command"
names_installed_entry() { [[ $1 == *" $installed "* ]] || { echo "no $installed in: $1"; return 1; }; }
check "it copies the installed menu entry" names_installed_entry "$readme_command"

# The same command on the repository's entry; a home of its own, in which the folder does not exist yet.
command="${readme_command/" $installed "/" '$root/packaging/quorvel.desktop' "}"
made="$work/home/.config/autostart/quorvel.desktop"
run_command() { HOME="$work/home" sh -c "$command"; }

only_exec_gains_start() {
    local expected
    expected="$(sed 's/^Exec=quorvel$/Exec=quorvel --start --notify --record/' "$root/packaging/quorvel.desktop")"
    grep -qx 'Exec=quorvel' "$root/packaging/quorvel.desktop" || { echo "the menu entry's Exec line changed"; return 1; }
    diff <(printf '%s\n' "$expected") "$made"
}
validates() {
    desktop-file-validate "$made" >"$work/validate" 2>&1 || { cat "$work/validate"; return 1; }
    ! grep -Ei '(error|warning):' "$work/validate" || return 1
}

check "the command succeeds in a home without the folder" run_command
check "the entry differs only by --start --notify --record after the program" only_exec_gains_start
check "desktop-file-validate accepts the entry" validates
check "a second run succeeds" run_command
check "a second run still adds the options once" only_exec_gains_start

exit "$failures"
