#!/bin/bash
# run.sh - sets up the machine, builds both targets, makes a sample set of
# parts and opens VadelWin.exe under Wine (Japanese locale) beside it. On a
# machine without a display it says so and shows the same join through the
# command-line front end instead.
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

if [ -n "${DISPLAY:-}" ]; then
  export WINEPREFIX="$root/build/run-wineprefix" WINEDEBUG=-all
  export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the Wine prefix $WINEPREFIX (once)"
    wineboot -i >/dev/null 2>&1
  fi
  # With code page 932 Wine draws Tahoma with the first Japanese face it
  # has, a fixed-pitch one in which the labels do not fit: link Tahoma to
  # the proportional IPAPGothic. Wine's Marlett draws the caption buttons;
  # it is copied last, right before the program starts.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v Tahoma /t REG_MULTI_SZ /d 'ipagp.ttf,IPAPGothic' /f >/dev/null 2>&1
  wineserver -w
  if [ -f /usr/share/wine/fonts/marlett.ttf ]; then
    cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  fi
  echo "Opening VadelWin.exe under Wine: press Browse..., pick sample.000 and press Merge"
  echo "(an empty Target Directory joins into sample/; or enter Z:${sample//\//\\}\\joined)."
  cd "$sample"
  exec wine "$root/build/windows/shell/VadelWin.exe"
fi

echo
echo "No display here (DISPLAY is not set), so VadelWin.exe cannot open its window."
echo "The same engine, through the command-line front end:"
cli="$root/build/native/cli/vadelmik"
echo
echo "\$ vadelmik info sample/sample.000"
"$cli" info "$sample/sample.000"
echo "\$ vadelmik join sample/sample.000 -d sample/joined"
"$cli" join "$sample/sample.000" -d "$sample/joined"
echo
ls -l "$sample/joined"
