#!/bin/sh
# Removes Tolvan for the user who runs it: the application bundle named by
# --app, the per-user audio service with its agent definition, start at
# login and the logs; and, unless --keep-data is given, the settings, saved
# Scenes and crash reports. Nothing else is touched and no administrator
# rights are needed.
#
#   uninstall-tolvan.sh [--keep-data] --app /path/to/Tolvan.app
#
# The application starts this script and then quits; the script waits for
# it to exit (TOLVAN_APP_PID, else the parent process) and gives up, removing
# nothing, when it does not exit in time. The bundle path is checked before
# anything is removed: absolute, canonical, no symbolic link anywhere, named
# "Tolvan.app", holding Tolvan's information.

set -u

fail() {
    printf 'uninstall-tolvan: %s\n' "$1" >&2
    exit 2
}

keep_data=0
check=0
app=
while [ $# -gt 0 ]; do
    case $1 in
    --keep-data)
        keep_data=1
        shift
        ;;
    --check)
        check=1
        shift
        ;;
    --app)
        [ $# -ge 2 ] || fail "--app needs the application's path"
        app=$2
        shift 2
        ;;
    *)
        fail "unknown argument: $1"
        ;;
    esac
done

[ -n "$app" ] || fail "no application given (--app)"
case $app in
/*) ;;
*) fail "the application's path is not absolute" ;;
esac
case $app in
*/Tolvan.app) ;;
*) fail "the application's path does not end in /Tolvan.app" ;;
esac
[ ! -L "$app" ] || fail "the application's path is a symbolic link"
[ -d "$app" ] || fail "there is no application folder at the path"
# A canonical path names itself: no "." or "..", no doubled slash, no
# symbolic link in any folder above it.
canonical=$(cd -P -- "$app" 2>/dev/null && pwd -P) || fail "the application's folder cannot be entered"
[ "$canonical" = "$app" ] || fail "the application's path is not canonical"

case ${HOME:-} in
/?*) ;;
*) fail "HOME is not an absolute path" ;;
esac
[ "$app" != "$HOME" ] && [ "$app" != / ] || fail "refusing to remove that folder"

info=$app/Contents/Info.json
[ -f "$info" ] && [ ! -L "$info" ] || fail "the folder holds no application information"
grep -Eq '"CFBundleIdentifier"[[:space:]]*:[[:space:]]*"com\.quorvanetlabs\.tolvan"' "$info" ||
    fail "the folder is not Tolvan"
# Asked only whether it would act on that folder: it would.
[ "$check" -eq 0 ] || exit 0

# Wait for the application to exit.
pid=${TOLVAN_APP_PID:-$PPID}
case $pid in
'' | *[!0-9]*) fail "no application process to wait for" ;;
esac
waited=0
while kill -0 "$pid" 2>/dev/null; do
    [ "$waited" -lt "${TOLVAN_UNINSTALL_WAIT_TENTHS:-300}" ] || fail "Tolvan did not quit; nothing was removed"
    sleep 0.1
    waited=$((waited + 1))
done

# The service's job, while the supervisor's front end is still there.
launchctl=$app/Contents/MacOS/tolvan-launchctl
if [ -x "$launchctl" ] && [ ! -L "$launchctl" ]; then
    uid=$(id -u)
    "$launchctl" bootout "gui/$uid/com.quorvanetlabs.tolvan.service" >/dev/null 2>&1
    "$launchctl" bootout "gui/$uid/com.quorvanetlabs.tolvan.app" >/dev/null 2>&1
fi

# Tolvan's folders, as the XDG base directory rules place them.
case ${XDG_CONFIG_HOME:-} in
/?*) config_home=$XDG_CONFIG_HOME ;;
*) config_home=$HOME/.config ;;
esac
case ${XDG_STATE_HOME:-} in
/?*) state_home=$XDG_STATE_HOME ;;
*) state_home=$HOME/.local/state ;;
esac
config=$config_home/tolvan
state=$state_home/tolvan

# The service's user unit, where the user's systemd instance runs it.
unit=$config_home/systemd/user/tolvan-service.service
if [ -f "$unit" ] && systemctl --user show-environment >/dev/null 2>&1; then
    systemctl --user disable --now tolvan-service.service >/dev/null 2>&1
    rm -f -- "$unit"
    systemctl --user daemon-reload >/dev/null 2>&1
fi
rm -f -- "$unit"

rm -f -- "$config/LaunchAgents/com.quorvanetlabs.tolvan.service.plist" \
    "$config/LaunchAgents/com.quorvanetlabs.tolvan.app.plist"
rmdir -- "$config/LaunchAgents" 2>/dev/null
rm -f -- "$config_home/autostart/com.quorvanetlabs.tolvan.desktop"
rm -f -- "$state/Tolvan-service.log" "$state/Tolvan-service.old.log"

if [ "$keep_data" -eq 0 ]; then
    rm -rf -- "$config" "$state/Crash Reports"
    rm -f -- "$config_home/Tolvan/com.quorvanetlabs.tolvan.ini"
    rmdir -- "$config_home/Tolvan" 2>/dev/null
fi
rmdir -- "$state" 2>/dev/null

rm -rf -- "$app"
exit 0
