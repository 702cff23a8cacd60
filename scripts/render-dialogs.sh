#!/usr/bin/env bash
# Renders the settings dialogs of the built plug-in to docs/*.png on Qt's offscreen platform, and
# copies beside them the Windows dialogs as scripts/build-windows.sh last rendered them under Wine.
# The pictures need a font: on Debian, fonts-dejavu-core.
set -euo pipefail
. "${0%/*}/script-help.sh"
cd "$(dirname "$0")/.."

if ! fc-list 2>/dev/null | grep -q .; then
  echo "No fonts found; install fonts-dejavu-core first." >&2
  exit 1
fi
. scripts/checkout-owner.sh
give_back_on_exit build
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target calmvoice_plugin render_dialogs
QT_QPA_PLATFORM=offscreen build/docs/render_dialogs build/calmvoice_linux_amd64.so docs
windows=${WINDOWS_BUILD_DIR:-build-win64}
if [ -f "$windows/global-settings-dialog-windows.png" ]; then
  cp "$windows/global-settings-dialog-windows.png" "$windows/client-settings-dialog-windows.png" \
    "$windows/advanced-settings-dialog-windows.png" docs/
  echo "docs/global-settings-dialog-windows.png docs/client-settings-dialog-windows.png" \
    "docs/advanced-settings-dialog-windows.png (from $windows)"
else
  echo "No Windows pictures in $windows: run scripts/build-windows.sh first" >&2
fi
