#!/bin/bash
# wine-env.sh start|stop BUILD_DIR
# start: an Xvfb display of our own (the first free number from 90), the
# private WINEPREFIX in the build tree (created once, with the registry
# settings below) and a persistent wineserver, so that each test process
# starts in milliseconds. stop: ends exactly what start began, by pid.
set -u
action=$1
build=$(cd "$2" && pwd)
session="$build/wine-session"
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8

stop() {
  if [ -f "$session/wineserver.started" ]; then
    wineserver -k 2>/dev/null || true  # the server of this prefix only
  fi
  if [ -f "$session/xvfb.pid" ]; then
    kill "$(cat "$session/xvfb.pid")" 2>/dev/null || true
  fi
  rm -rf "$session"
}

start() {
  stop
  mkdir -p "$session"
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$session/xvfb.log" 2>&1 &
  echo $! >"$session/xvfb.pid"
  echo "$n" >"$session/display"
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >"$session/wineboot.log" 2>&1
    wineserver -w
    # No window manager: without Managed=N Wine waits about 2 s whenever a
    # window is hidden or destroyed. No sound device for message-box beeps.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d '' /f >/dev/null 2>&1
    wineserver -w
  fi
  wineserver -p
  touch "$session/wineserver.started"
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: wine-env.sh start|stop BUILD_DIR" >&2; exit 2 ;;
esac
