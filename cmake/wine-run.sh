#!/bin/sh
# Runs a Windows program under 32-bit Wine in the build tree's private
# prefix, with the Japanese locale (ANSI code page 932) and the test
# session's Xvfb display. wine-env.sh start prepares all three.
# VADEL_WINE_LANG names another locale for the run (en_US.UTF-8: code page
# 1252); Wine takes the code page from each process's locale, so one prefix
# and one wineserver serve both.
here=$(pwd)
dir=${VADEL_BUILD_DIR:-$here}
while [ "$dir" != "/" ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
[ -f "$dir/CMakeCache.txt" ] || dir=${VADEL_BUILD_DIR:?run from inside the build tree}
export WINEPREFIX="$dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
locale=${VADEL_WINE_LANG:-ja_JP.UTF-8}
export LANG="$locale" LC_ALL="$locale"
if [ -f "$dir/wine-session/display" ]; then
  DISPLAY=":$(cat "$dir/wine-session/display")"
  export DISPLAY
fi
exec wine "$@"
