# The word highlight on Xvfb with openbox: drawn, click-through, kept out of
# the program's own screen captures and back after them; then the commands
# through velnor-invoke --platform x11.
source "$(dirname "$0")/lib.sh"
unit_tests="$(dirname "$VELNOR_INVOKE")/tests/velnor_unit_tests"
runner="$VELNOR_SOURCE/tests/e2e/run_with_wm.sh"
status=0
VELNOR_X11_HIGHLIGHT_TESTS=1 bash "$runner" "$unit_tests" --gtest_filter='HighlightX11.*' --gtest_brief=1 || status=$?
if [[ $status -eq 77 ]]; then echo "SKIP: no Xvfb or openbox"; exit 0; fi
expect_eq "word highlight under X11" 0 "$status"

profile="$(tmp_profile)"
trap 'rm -rf "$profile"' EXIT
out=$(LOCALAPPDATA="$profile" bash "$runner" bash -c '
  printf "%s\n" \
    "{\"cmd\":\"show_ocr_word_highlight\",\"args\":{\"rect\":{\"x\":10,\"y\":10,\"width\":40,\"height\":12}}}" \
    "{\"cmd\":\"show_ocr_word_highlight\",\"args\":{\"rect\":{\"x\":0,\"y\":0,\"width\":5000,\"height\":5000}}}" \
    "{\"cmd\":\"hide_ocr_word_highlight\",\"args\":{}}" \
    "{\"cmd\":\"native_ocr\",\"args\":{\"imagePath\":\"/nonexistent.png\",\"lang\":\"en\",\"cjkLatinSpace\":false,\"useNativeTextJoin\":false}}" \
    | "$0" --platform x11 --stdin
' "$VELNOR_INVOKE" 2>/dev/null) || true
# A second show in place: once the glide ends the window is the new rectangle plus the 3-pixel margin.
glide=$(LOCALAPPDATA="$profile" bash "$runner" bash -c '
  {
    printf "%s\n" \
      "{\"cmd\":\"show_ocr_word_highlight\",\"args\":{\"rect\":{\"x\":300,\"y\":300,\"width\":1,\"height\":1}}}" \
      "{\"cmd\":\"show_ocr_word_highlight\",\"args\":{\"rect\":{\"x\":300,\"y\":300,\"width\":40,\"height\":12}}}"
    for _ in $(seq 200); do
      xwininfo -root -tree | grep -q "\"Velnor word highlight\".* 46x18+297+297 " && { echo ended >&2; break; }
      sleep 0.05
    done
  } | "$0" --platform x11 --stdin >/dev/null
' "$VELNOR_INVOKE" 2>&1 | grep -x ended) || true
expect_eq "glide ends on the second rectangle" ended "$glide"
expect_eq "show answers null" '{"ok":null}' "$(sed -n 1p <<<"$out")"
expect_eq "too large" '{"err":"OCR highlight rect too large: 5000x5000"}' "$(sed -n 2p <<<"$out")"
expect_eq "hide answers null" '{"ok":null}' "$(sed -n 3p <<<"$out")"
expect_eq "missing file" '{"err":{"kind":"file_read_failed","message":"No such file or directory (os error 2)"}}' "$(sed -n 4p <<<"$out")"
[[ $fails -eq 0 ]] || echo "$out"
finish
