#!/bin/bash
# run.sh - sets up the machine, builds both targets, makes a sample set of
# parts and opens VadelWin.exe under Wine (Japanese locale) on its first
# part. Where no X server answers (DISPLAY unset or dead) it says so and
# shows the same join through the command-line front end instead.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
for preset in native windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" >/dev/null
done

# The sample: a small text cut into three parts by vadelmik split; its
# Japanese file name is stored as code page 932, as a Windows user's would be.
sample="$root/sample"
rm -rf "$sample"
mkdir -p "$sample/joined"
for i in $(seq 1 120); do
  printf 'line %03d of the sample joined by VadelWin\n' "$i"
done >"$sample/サンプル.txt"
"$root/build/native/cli/vadelmik" split "$sample/サンプル.txt" -d "$sample" -s 2000 -q \
  --comment "VadelWin sample set" >/dev/null
mv "$sample/サンプル.txt" "$sample/source.txt"
for part in "$sample"/サンプル.txt.*; do
  mv "$part" "$sample/sample.${part##*.}"
done
echo "Sample set: $sample/sample.000 .. (three parts); join them into $sample/joined"

# The command-line front end, for a machine where the window cannot open.
show_command_line() {
  echo "The same engine, through the command-line front end:"
  cli="$root/build/native/cli/vadelmik"
  echo
  echo "\$ vadelmik info sample/sample.000"
  "$cli" info "$sample/sample.000"
  echo "\$ vadelmik join sample/sample.000 -d sample/joined"
  "$cli" join "$sample/sample.000" -d "$sample/joined"
  echo
  ls -l "$sample/joined"
}

# Whether an X server answers on $DISPLAY; a stale DISPLAY (a closed ssh
# forwarding, a stopped Xvfb) would otherwise let Wine fail without a word.
display_answers() {
  timeout 5 xdpyinfo >/dev/null 2>&1
}

# The settings of the run prefix, written once: a stamp in the prefix
# records them, so that later starts skip the registry writes and the wait
# for the server. Change the stamp's text when the settings change.
prepare_prefix() {
  local stamp="$WINEPREFIX/vadel-run-settings" settings="managed=N audio=none tahoma=IPAPGothic"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$settings" ]; then
    return
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the Wine prefix $WINEPREFIX (once)"
    wineboot -i >/dev/null 2>&1
  fi
  # Without a window manager Wine must draw the caption itself (Managed=N),
  # or the window has no title bar and each hide or destroy waits about
  # 2 s for a manager that never answers. No sound device: the message
  # boxes' beeps would try one.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d '' /f >/dev/null 2>&1
  # With code page 932 Wine draws Tahoma with the first Japanese face it
  # has, a fixed-pitch one in which the labels do not fit: link Tahoma to
  # the proportional IPAPGothic.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v Tahoma /t REG_MULTI_SZ /d 'ipagp.ttf,IPAPGothic' /f >/dev/null 2>&1
  wineserver -w
  echo "$settings" >"$stamp"
}

if [ -z "${DISPLAY:-}" ]; then
  echo
  echo "No display here (DISPLAY is not set), so VadelWin.exe cannot open its window."
  show_command_line
  exit 0
fi
if ! display_answers; then
  echo
  echo "DISPLAY is set to $DISPLAY, but no X server answers there, so VadelWin.exe"
  echo "cannot open its window (unset DISPLAY, or point it at a running X server)."
  show_command_line
  exit 0
fi

export WINEPREFIX="$root/build/run-wineprefix" WINEDEBUG=-all
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
prepare_prefix
# Wine's Marlett draws the caption buttons; it is copied last, right
# before the program starts.
marlett=/usr/share/wine/fonts/marlett.ttf
fonts="$WINEPREFIX/drive_c/windows/Fonts"
if [ -f "$marlett" ] && ! cmp -s "$marlett" "$fonts/marlett.ttf"; then
  cp "$marlett" "$fonts/"
fi
windows_sample="Z:${sample//\//\\}"  # Wine's drive Z: is /
echo "Opening VadelWin.exe under Wine on $windows_sample\\sample.000: press Merge"
echo "(an empty Target Directory joins into sample/; or enter $windows_sample\\joined)."
echo "It takes a part as its argument, as here, or dropped onto its window."
cd "$sample"
exec wine "$root/build/windows/shell/VadelWin.exe" "$windows_sample\\sample.000"
