#!/bin/bash
# vadelmik_exe_recovery_test.sh WINE_RUN VADELMIK_EXE PAR2 - vadelmik.exe
# under Wine with PAR2 recovery data, against the system's PAR2 tool: what
# split --recovery writes is verified and repaired by par2 and repaired by
# vadelmik.exe; recovery that par2 made lets join --repair give the exact
# file; too little recovery changes nothing. Streams as in
# vadelmik_exe_test.sh: stdin from /dev/null, output on pipes (code page
# 932 under the Japanese locale; the texts checked here are ASCII).
set -u
wine_run=$1
exe=$2
par2=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

run_in() {  # run_in DIR ARGS...: vadelmik.exe working in DIR; sets $code
  local dir=$1
  shift
  (cd "$dir" && exec sh "$wine_run" "$exe" "$@") </dev/null >stdout.txt 2>stderr.txt
  code=$?
}

fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

# expect NAME CODE STREAM TEXT: the last run exited with CODE and wrote
# TEXT to STREAM; an empty TEXT checks the code only.
expect() {
  local name=$1 want_code=$2 stream=$3 text=$4
  if [ "$code" -ne "$want_code" ]; then
    fail "$name: exit code $code, expected $want_code"
    sed 's/^/  | /' stderr.txt
  elif [ -n "$text" ] && ! grep -qF -- "$text" "$stream.txt"; then
    fail "$name: $stream lacks: $text"
    sed 's/^/  | /' "$stream.txt"
  else
    echo "ok   $name"
  fi
}

# same NAME A B: files A and B hold the same bytes.
same() {
  if cmp -s "$2" "$3"; then echo "ok   $1"; else fail "$1: $2 differs from $3"; fi
}

# fresh_set DIR: DIR/big.bin.000 ... .004, cut by vadelmik.exe, with a copy
# of each part in DIR.cut/ and the source in DIR.bin.
fresh_set() {
  rm -rf "$1" "$1.cut"
  mkdir "$1" "$1.cut"
  head -c $((4 * 262144 + 12345)) source.bin >"$1/big.bin"
  (cd "$1" && sh "$wine_run" "$exe" split big.bin -s 256K -q "${@:2}" </dev/null >/dev/null 2>&1)
  mv "$1/big.bin" "$1.bin"
  cp "$1"/big.bin.00? "$1.cut/"
}

damage() {  # damage DIR: part 1 deleted, bytes flipped in part 2
  rm "$1/big.bin.001"
  printf '\xde\xad\xbe\xef' | dd of="$1/big.bin.002" bs=1 seek=100000 conv=notrunc status=none
}

parts_as_cut() {  # parts_as_cut NAME DIR
  local bad=0
  for p in "$2".cut/big.bin.00?; do
    cmp -s "$p" "$2/$(basename "$p")" || bad=1
  done
  if [ "$bad" -eq 0 ]; then echo "ok   $1"; else fail "$1: parts differ from the parts as cut"; fi
}

snapshot() { (cd "$1" && md5sum -- * 2>/dev/null); }

head -c 2000000 /dev/urandom >source.bin

# split --recovery: par2 accepts it and repairs from it; so does vadelmik.exe.
fresh_set made --recovery 30 --block-size 16K
[ -f made/big.bin.par2 ] && ls made/big.bin.vol*.par2 >/dev/null 2>&1 ||
  fail "split --recovery: no big.bin.par2 and volumes"
if (cd made && "$par2" verify -t1 -qq big.bin.par2 >/dev/null 2>&1); then
  echo "ok   par2 verify accepts split --recovery"
else
  fail "par2 verify refuses what split --recovery wrote"
fi
rm made/big.bin.003
(cd made && "$par2" repair -t1 -qq big.bin.par2 >/dev/null 2>&1) || fail "par2 repair failed"
parts_as_cut "par2 repair rebuilds a deleted part" made
damage made
run_in made repair big.bin.000
expect "vadelmik.exe repair" 0 stderr 'vadelmik: the set is whole: 5 parts'
rm -f made/big.bin.002.damaged
parts_as_cut "vadelmik.exe repair rebuilds the parts" made

# Recovery made by par2 create: join --repair gives the exact file.
fresh_set theirs
(cd theirs && "$par2" create -t1 -qq -s16384 -r40 big.bin.par2 big.bin.00? >/dev/null 2>&1) ||
  fail "par2 create failed"
damage theirs
mkdir out
run_in theirs test --json big.bin.000
expect "test --json says repairable" 1 stdout '"repairable": true'
run_in theirs join --repair big.bin.000 -d ../out
expect "join --repair" 0 stderr 'vadelmik: rebuilt big.bin.001'
same "join --repair gives the exact file" out/big.bin theirs.bin

# Too little recovery: the text says how many blocks are missing, and
# nothing changes.
fresh_set few
(cd few && "$par2" create -t1 -qq -s16384 -r5 big.bin.par2 big.bin.00? >/dev/null 2>&1)
damage few
before=$(snapshot few)
run_in few repair big.bin.000
expect "repair with too few blocks" 1 stderr 'more needed; nothing changed'
[ "$(snapshot few)" = "$before" ] || fail "repair with too few blocks changed files"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
