# The running processes and their icons from the real system (/proc, desktop
# entries, icon themes) through velnor-invoke --platform x11.
source "$(dirname "$0")/lib.sh"
command -v Xvfb >/dev/null || { echo "SKIP: no Xvfb"; exit 0; }
work=$(mktemp -d /tmp/velnor-proc-XXXXXX)
chmod 755 "$work"
sleeper=()
# The sleepers may be gone already on a slow run; that is no failure.
cleanup() { for pid in "${sleeper[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
export LOCALAPPDATA="$work/profile"
mkdir -m 777 "$LOCALAPPDATA"
sleep 600 & sleeper+=($!)
sleep 600 & sleeper+=($!)

display="$VELNOR_SOURCE/tests/e2e/own_display.sh"
list=$(bash "$display" "$VELNOR_INVOKE" --platform x11 list_running_processes '{}')
expect_eq "two sleeps give one record" 1 "$(python3 -c '
import json, sys
print(sum(1 for p in json.loads(sys.argv[1]) if p == {"name": "sleep", "exe_path": "/usr/bin/sleep"}))' "$list")"
expect_eq "no kernel threads" 0 "$(python3 -c '
import json, sys
print(sum(1 for p in json.loads(sys.argv[1]) if p["name"] in ("kthreadd", "ksoftirqd/0")))' "$list")"

if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
  as_nobody=$(bash "$display" setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$VELNOR_INVOKE" --platform x11 list_running_processes '{}')
  expect_eq "root's processes have no exe_path for nobody" "yes" "$(python3 -c '
import json, sys
recs = json.loads(sys.argv[1])
print("yes" if any(p["name"] == "sleep" and "exe_path" not in p for p in recs) else json.dumps(recs)[:300])' "$as_nobody")"
fi

icon() { bash "$display" "$VELNOR_INVOKE" --platform x11 get_process_icon "{\"path\":\"$1\"}"; }
expect_eq "empty path" null "$(icon "")"
expect_eq "missing file" null "$(icon "$work/missing")"
mkfifo "$work/fifo"
expect_eq "a FIFO is not sniffed" null "$(icon "$work/fifo")"

# A fixture executable with a desktop entry and a themed icon of its own.
data="$work/share"
mkdir -p "$data/applications" "$data/icons/hicolor/48x48/apps" "$work/bin"
printf '#!/bin/sh\n' >"$work/bin/velnor-fixture-tool" && chmod 755 "$work/bin/velnor-fixture-tool"
python3 - "$data/icons/hicolor/48x48/apps/velnor-fixture-tool.png" <<'PY'
import struct, sys, zlib
w = h = 48
rows = b"".join(b"\x00" + bytes([200, 40, 40, 255]) * w for _ in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
cp "$VELNOR_SOURCE/tests/fixtures/icon-theme-index.theme" "$data/icons/hicolor/index.theme"
cat >"$data/applications/velnor-fixture-tool.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Fixture tool
Exec=$work/bin/velnor-fixture-tool %U
Icon=velnor-fixture-tool
DESKTOP
encoded=$(XDG_DATA_DIRS="$data:/usr/share" XDG_DATA_HOME="$work/nothing" icon "$work/bin/velnor-fixture-tool")
described=$(python3 -c 'import base64, json, sys; sys.stdout.buffer.write(base64.b64decode(json.loads(sys.argv[1]), validate=True))' "$encoded" | file -b -)
expect_eq "themed icon of the desktop entry" "PNG image data, 32 x 32, 8-bit/color RGBA, non-interlaced" "$described"
rm "$data/applications/velnor-fixture-tool.desktop"
generic=$(XDG_DATA_DIRS="$data:/usr/share" XDG_DATA_HOME="$work/nothing" icon "$work/bin/velnor-fixture-tool")
[[ "$generic" != "$encoded" && "$generic" != null ]] && expect_eq "without the entry: the content type's icon" yes yes \
  || expect_eq "without the entry: the content type's icon" "another icon" "$generic"
finish
