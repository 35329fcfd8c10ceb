# Cursor lookup in a real xterm (its default small bitmap font) on Xvfb with
# openbox: ten words under the pointer each read exactly, and a pointer in
# the space between two words reads nothing (never a neighbouring word);
# through velnor-invoke --platform x11 with Tesseract reading the screen.
source "$(dirname "$0")/lib.sh"
runner="$VELNOR_SOURCE/tests/e2e/run_with_wm.sh"
if ! command -v xterm >/dev/null || ! command -v xwininfo >/dev/null || \
   [[ ! -f /usr/share/tesseract-ocr/5/tessdata/eng.traineddata ]]; then
  echo "SKIP: needs xterm, xwininfo and tesseract-ocr-eng"
  exit 0
fi
profile="$(tmp_profile)"
trap 'rm -rf "$profile"' EXIT
# The terminal's text and, each line, row, column, the word read at the middle
# of the cell after that column (a word's second letter); "-" reads nothing
# (the space after "for"). The selection matrix looks up the same words.
fixture="$VELNOR_SOURCE/tests/fixtures/cursor_lookup"
cp "$fixture/text.txt" "$fixture/words.txt" "$profile/"
out=$(LOCALAPPDATA="$profile" bash "$runner" bash -c '
  invoke="$0"; dir="$1"
  xterm -title lookup-source -geometry 80x10+0+0 -e bash -c "cat $dir/text.txt; sleep 600" &
  term=$!
  geometry=""
  for _ in $(seq 600); do
    geometry=$(xwininfo -root -tree | grep "\"lookup-source\"" | head -1 | grep -oE "[0-9]+x[0-9]+\+[0-9]+\+[0-9]+ " | head -1)
    [[ -n "$geometry" ]] && break
    sleep 0.05
  done
  read -r width height wx wy < <(echo "$geometry" | sed -E "s/([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+) /\1 \2 \3 \4/")
  # 80 x 10 cells inside a 2-pixel border.
  cw=$(( (width - 4) / 80 )); ch=$(( (height - 4) / 10 ))
  lookup() {  # row column: the word read at the middle of the cell after the given one
    local x y
    x=$(python3 -c "print(round($wx + 2 + ($2 + 1.5) * $cw))"); y=$(( wy + 2 + $1 * ch + ch / 2 ))
    "$invoke" --platform x11 ocr_cursor_capture "{\"x\":$x,\"y\":$y,\"scope\":\"word\",\"lang\":\"en\",\"cjkLatinSpace\":true}" 2>&1 |
      python3 -c "import json,sys
t=sys.stdin.read()
try: print(json.loads(t)[\"text\"])
except Exception: print(\"-\" if t.strip() == \"ocr-no-text\" else \"error \" + t.strip()[:60])"
  }
  # The terminal has drawn its text once the first word reads.
  for _ in $(seq 60); do [[ $(lookup 0 4) == library ]] && break; sleep 0.5; done
  while read -r row column word; do echo "$word=$(lookup "$row" "$column")"; done < "$dir/words.txt"
  kill "$term"
' "$VELNOR_INVOKE" "$profile" 2>"$profile/err") || true
[[ -n "$out" ]] || tail -5 "$profile/err"
if [[ "$out" == SKIP* ]]; then echo "$out"; exit 0; fi
while read -r row column word; do
  got=$(grep -E "^${word//./\\.}=" <<<"$out" | head -1 | cut -d= -f2-)
  expect_eq "the word under the pointer at row $row, column $column" "$word" "$got"
done < "$profile/words.txt"
finish
