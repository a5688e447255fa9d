#!/usr/bin/env bash
# Starts the dialog on a virtual display with an accessibility bus of its own, and checks the
# tree it shows over AT-SPI (accessibility_tree.py). Exit 77 (skipped) where a tool is missing.
#   accessibility_tree_test.bash ZORVAK_BINARY
set -uo pipefail
zorvak="$1"
here="$(cd "$(dirname "$0")" && pwd)"
python=""
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c 'import pyatspi' 2>/dev/null; then python="$candidate"; break; fi
done
launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb dbus-run-session xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
[[ -x "$launcher" ]] || { echo "at-spi2-core is not installed: skipped"; exit 77; }
[[ -n "$python" ]] || { echo "python3-pyatspi is not installed: skipped"; exit 77; }

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
# A loaded machine may take a while to start the server.
for _ in $(seq 600); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "Xvfb did not start within 60 s"; exit 1; }
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work"
mkdir -m 700 "$XDG_RUNTIME_DIR"
head -c 4096 /dev/urandom >"$work/sample.bin"
export zorvak python launcher here work
dbus-run-session -- bash -c '
  "$launcher" --launch-immediately >/dev/null 2>&1 &
  launcher_pid=$!
  "$zorvak" "$work/sample.bin" >"$work/zorvak.log" 2>&1 &
  zorvak_pid=$!
  "$python" "$here/accessibility_tree.py" "$work/sample.bin"
  status=$?
  # What the dialog said, where the check failed.
  ((status == 0)) || sed "s/^/zorvak: /" "$work/zorvak.log"
  kill "$zorvak_pid" "$launcher_pid" 2>/dev/null
  wait "$zorvak_pid" 2>/dev/null
  exit $status' 2> >(grep -v "fd limit" >&2)
