#!/usr/bin/env bash
# The session's start keeps its window manager as a session manager does:
# one that exits before it manages the screen is started again, and one that
# never stays up fails the start at once, saying why. On XFCE, with an xfwm4
# in front of the real one on PATH.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# Exits (status 3) on its first `exits` starts, then runs the real xfwm4.
cat >"$work/bin/xfwm4" <<SHIM
#!/bin/sh
n=\$(( \$(cat "$work/starts" 2>/dev/null || echo 0) + 1 ))
echo \$n >"$work/starts"
[ \$n -gt "\$EXITS" ] || { echo "xfwm4 stand-in: exiting" >&2; exit 3; }
exec $(command -v xfwm4) "\$@"
SHIM
chmod +x "$work/bin/xfwm4"
failed=0
check() { "$@" || { echo "FAILED: $*" >&2; failed=1; }; }

# Once: the session comes up on the second start, and its log says so.
rm -f "$work/starts"
EXITS=1 PATH="$work/bin:$PATH" QV_DESKTOP=xfce QV_DESKTOP_KEEP_LOGS="$work/logs" \
  "$here/scripts/with-desktop" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' \
  2>"$work/once.err" || { cat "$work/once.err" >&2; check false; }
check grep -q 'xfwm4 did not manage :[0-9]* yet, and it exited with status 3: starting xfwm4 again' "$work/once.err"
check grep -q '^with-desktop: start 2 of xfwm4$' "$work"/logs/xfce.*/xfwm4.log
check test "$(cat "$work/starts")" = 2

# Always: the start fails after the third, long before its bound, with the
# manager's last exit as the reason.
rm -f "$work/starts"
began=$SECONDS
if EXITS=99 PATH="$work/bin:$PATH" QV_DESKTOP=xfce "$here/scripts/with-desktop" true 2>"$work/always.err"; then
  check false
fi
check grep -q 'xfwm4 did not manage :[0-9]*: xfwm4 was started 3 times; the last time it exited with status 3' \
  "$work/always.err"
check test "$(cat "$work/starts")" = 3
check test $((SECONDS - began)) -lt 30
[ "$failed" -eq 0 ] || { cat "$work/always.err" >&2; exit 1; }
