#!/usr/bin/env bash
# Word errors of the built-in recognition against `tesseract IMAGE -` on five
# rendered pages (English, two columns, German, Simplified Chinese, 9 px
# print), with the time ratio host / command line. Usage: bench/ocr_accuracy.sh [RUNS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELNOR_BUILD_DIR:-$root/build}"
cmake --build "$build" --target ocr_accuracy >/dev/null
exec "$build/bench/ocr_accuracy" "${1:-3}"
