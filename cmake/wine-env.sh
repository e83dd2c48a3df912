#!/bin/bash
# wine-env.sh start|stop BUILD_DIR
# start: an Xvfb display of our own, the
# private WINEPREFIX in the build tree (created once, with the registry
# settings below), a persistent wineserver and Wine's own service processes,
# so that each test process starts in milliseconds. stop: ends exactly what
# start began: the Xvfb by its pid, the wineserver of this prefix (which
# takes its service processes with it).
set -u
action=$1
build=$(cd "$2" && pwd)
session="$build/wine-session"
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8

# Long-lived processes must not inherit the caller's pipes, or CTest (and
# any shell capturing our output) waits for them to close. Runs "$@" in a
# child with every descriptor above 2 closed and stdin from /dev/null.
run_detached() {
  (
    for fd in $(ls /proc/$BASHPID/fd); do
      [ "$fd" -gt 2 ] && eval "exec $fd>&-"
    done
    exec "$@" </dev/null
  )
}

stop() {
  if [ -f "$session/wineserver.started" ]; then
    wineserver -k 2>/dev/null || true
  fi
  if [ -f "$session/xvfb.pid" ]; then
    kill "$(cat "$session/xvfb.pid")" 2>/dev/null || true
  fi
  rm -rf "$session"
}

start() {
  stop
  mkdir -p "$session"
  # -displayfd: Xvfb picks a free display number itself and writes it, so
  # that parallel build trees never race for one.
  (
    for fd in $(ls /proc/$BASHPID/fd); do
      [ "$fd" -gt 2 ] && eval "exec $fd>&-"
    done
    exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
      </dev/null >"$session/xvfb.log" 2>&1 3>"$session/display.new"
  ) &
  echo $! >"$session/xvfb.pid"
  for _ in $(seq 100); do [ -s "$session/display.new" ] && break; sleep 0.1; done
  tr -d '\n' <"$session/display.new" >"$session/display"
  export DISPLAY=":$(cat "$session/display")"
  touch "$session/wineserver.started"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    run_detached wineboot -i >"$session/wineboot.log" 2>&1
    # No window manager: without Managed=N Wine waits about 2 s whenever a
    # window is hidden or destroyed. No sound device for message-box beeps.
    run_detached wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    run_detached wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d '' /f >/dev/null 2>&1
    wineserver -w
  fi
  run_detached wineserver -p >/dev/null 2>&1
  # Start the service processes now, detached, rather than from the first
  # test, which would hand them its pipes.
  run_detached wine cmd.exe /c exit >/dev/null 2>&1
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: wine-env.sh start|stop BUILD_DIR" >&2; exit 2 ;;
esac
