#!/bin/sh
# Runs a Windows program under 32-bit Wine in the build tree's private
# prefix, with the Japanese locale (ANSI code page 932) and the test
# session's Xvfb display. wine-env.sh start prepares all three.
here=$(pwd)
dir=${VADEL_BUILD_DIR:-$here}
while [ "$dir" != "/" ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
[ -f "$dir/CMakeCache.txt" ] || dir=${VADEL_BUILD_DIR:?run from inside the build tree}
export WINEPREFIX="$dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
if [ -f "$dir/wine-session/display" ]; then
  DISPLAY=":$(cat "$dir/wine-session/display")"
  export DISPLAY
fi
exec wine "$@"
