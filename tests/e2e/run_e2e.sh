#!/usr/bin/env bash
# Runs one end-to-end script against the real program under its own Xvfb
# display and session bus, with a private LOCALAPPDATA. The program's log is
# kept beside the screenshots.
#   run_e2e.sh SCRIPT.mjs     (env: VELNOR_BIN, VELNOR_E2E_ARTIFACTS)
#   run_e2e.sh SCRIPT.py ARG...
set -euo pipefail
missing=()
for tool in WebKitWebDriver Xvfb dbus-run-session node; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "SKIP: end-to-end tests need ${missing[*]} (packages webkit2gtk-driver, xvfb, dbus, nodejs)"
  exit 77
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
artifacts="${VELNOR_E2E_ARTIFACTS:-$PWD/artifacts}"
profile="$(mktemp -d /tmp/velnor-e2e-XXXXXX)"
trap 'rm -rf "$profile"' EXIT
export LOCALAPPDATA="$profile" HOME="$profile" XDG_RUNTIME_DIR="$profile/run" NO_AT_BRIDGE=1
export VELNOR_E2E_ARTIFACTS="$artifacts"
mkdir -m 700 -p "$XDG_RUNTIME_DIR" "$profile/Velnor/config" "$artifacts"
# Debug lines (asset fallbacks, IPC refusals) make a failure readable. The
# setup wizard counts as put off, so the main window opens on its navigation;
# VELNOR_E2E_FIRST_RUN=1 leaves the profile as a first start finds it. The
# store header keeps the web UI from clearing the file as written elsewhere.
baseline=2026-07-05-prelaunch-desktop-storage-baseline-1
wizard_put_off=',"local.onboarding.setup.dismissedAt":1'
[[ "${VELNOR_E2E_FIRST_RUN:-}" == 1 ]] && wizard_put_off=''
echo "{\"__schemaGeneration\":\"$baseline\",\"__version\":1,\"local.app.logLevel\":\"${VELNOR_E2E_LOG_LEVEL:-debug}\"$wizard_put_off}" > "$profile/Velnor/config/local.json"
# The loopback command server listens on a fixed port and e2e programs run
# side by side: it stays off unless the test is the server's own.
if [[ "${VELNOR_E2E_COMMAND_SERVER:-}" != 1 ]]; then
  echo '{"localCommand.server":{"enabled":false}}' > "$profile/Velnor/config/settings.json"
fi
status=0
runner=(node "$here/$1")
[[ "$1" == *.py ]] && runner=(python3 "$here/$1" "${@:2}")
# VELNOR_E2E_WM=openbox runs the program under a window manager.
if [[ "${VELNOR_E2E_WM:-}" == openbox ]]; then
  command -v openbox >/dev/null || { echo "SKIP: needs openbox"; exit 77; }
  runner=(bash "$here/with_openbox.sh" "${runner[@]}")
fi
dbus-run-session -- bash "$here/own_display.sh" "${runner[@]}" || status=$?
cp "$profile"/Velnor/logs/*.log "$artifacts/" 2>/dev/null || true
# Tests run side by side and share the folder: a failed run keeps its own log.
if ((status != 0 && status != 77)); then
  mkdir -p "$artifacts/failed-${1%.*}"
  cp "$profile"/Velnor/logs/*.log "$artifacts/failed-${1%.*}/" 2>/dev/null || true
  # CI shows only the test's output: the log's warnings, errors and service counts go there too.
  if [[ -f "$profile/Velnor/logs/Velnor.log" ]]; then
    echo "== the program's last warnings, errors and service counts"
    grep -E '\b(WARN|ERROR)\b|stages-built' "$profile/Velnor/logs/Velnor.log" | tail -n 40 | cut -c1-400 || true
  fi
fi
exit $status
