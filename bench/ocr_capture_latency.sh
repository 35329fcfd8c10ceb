#!/usr/bin/env bash
# A screenshot capture's recognition on the real program (Xvfb, openbox,
# session bus, Debian's Tesseract) against `native_ocr` alone on the same
# crop, in the same run: capture done → `setRecognizeResult` in main, and the
# one command, per round; prints the medians and their ratio.
#   bench/ocr_capture_latency.sh BUILD_DIR [ROUNDS] [LINES]   (15 rounds, 8 lines of text)
set -euo pipefail
build="$(cd "${1:?usage: bench/ocr_capture_latency.sh BUILD_DIR [ROUNDS]}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
export VELNOR_BIN="$build/velnor" OCR_CAPTURE_ROUNDS="${2:-15}" OCR_CAPTURE_LINES="${3:-8}" VELNOR_E2E_WM=openbox
export VELNOR_E2E_ARTIFACTS="$build/bench-artifacts" VELNOR_E2E_LOG_LEVEL=info
exec bash "$here/../tests/e2e/run_e2e.sh" ../../bench/ocr_capture_latency.mjs
