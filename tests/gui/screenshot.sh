#!/bin/bash
# screenshot.sh WINDOWS_BUILD_DIR [OUT_DIR] - takes main-window.png and
# progress-dialog.png (into docs/ unless told otherwise): VadelWin.exe under
# Wine with the Japanese locale, on an Xvfb display and in a prefix of this
# script's own, driven by the end-to-end driver's screenshot case. Needs
# ImageMagick's convert for BMP to PNG. VADEL_SCREENSHOT_DPI=144 takes them
# at 144 DPI (Wine's LogPixels) and VADEL_WINE_LANG=en_US.UTF-8 under an
# English locale, to see that nothing is clipped there.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
out=${2:-$root/docs}
driver="$build/tests/gui/gui_end_to_end_test.exe"
[ -f "$driver" ] || { echo "screenshot.sh: build $build first (no $driver)" >&2; exit 1; }

# Outside every build tree: wine-run.sh takes the prefix of the build tree
# that holds the directory it is given.
session=$(mktemp -d "${TMPDIR:-/tmp}/vadel-screenshots.XXXXXX")
mkdir -p "$session/shots" "$out"
trap 'bash "$root/cmake/wine-env.sh" stop "$session"; rm -rf "$session"' EXIT
bash "$root/cmake/wine-env.sh" start "$session"
export VADEL_BUILD_DIR="$session"
run() { timeout 120 sh "$root/cmake/wine-run.sh" "$@"; }

# Fonts as a Japanese system shows them: with the ANSI code page 932, Wine
# looks for a Tahoma with Japanese glyphs and otherwise takes the first
# Japanese face it has, the fixed-pitch IPAGothic, in which the labels no
# longer fit; link Tahoma to the proportional IPAPGothic instead. Wine's own
# Marlett draws the caption buttons; it goes in last, since a Wine process
# started between its copy and the program's start (reg here) left it unused.
run reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
  /v Tahoma /t REG_MULTI_SZ /d 'ipagp.ttf,IPAPGothic' /f >/dev/null
# Wine's Light theme, as winecfg turns it on: the visual styles that a
# Windows user sees, drawn by common controls 6, which the manifest asks for.
theme='HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager'
run reg add "$theme" /v ThemeActive /t REG_SZ /d 1 /f >/dev/null
run reg add "$theme" /v DllName /t REG_SZ /d 'C:\windows\resources\themes\light\light.msstyles' /f >/dev/null
run reg add "$theme" /v ColorName /t REG_SZ /d NormalColor /f >/dev/null
run reg add "$theme" /v SizeName /t REG_SZ /d NormalSize /f >/dev/null
dpi=${VADEL_SCREENSHOT_DPI:-96}
run reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
if [ -f /usr/share/wine/fonts/marlett.ttf ]; then
  cp /usr/share/wine/fonts/marlett.ttf "$session/wineprefix/drive_c/windows/Fonts/"
fi

shots="Z:$(printf '%s' "$session/shots" | tr / '\\')"
VADEL_SCREENSHOT_DIR="$shots" run "$driver" --gtest_also_run_disabled_tests \
  --gtest_filter='Screenshots.*'
convert "$session/shots/main-window.bmp" "$out/main-window.png"
convert "$session/shots/progress-dialog.bmp" "$out/progress-dialog.png"
echo "screenshot.sh: wrote $out/main-window.png and $out/progress-dialog.png"
