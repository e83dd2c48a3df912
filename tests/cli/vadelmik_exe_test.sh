#!/bin/bash
# vadelmik_exe_test.sh WINE_RUN VADELMIK_EXE MAKE_SET_EXE - vadelmik.exe run
# under Wine as a script runs it: stdin from /dev/null (no console, so
# questions are answered No), stdout and stderr on pipes, whose text is in
# the ANSI code page, 932 under the Japanese locale that WINE_RUN sets.
# Each case names its command, the exit code and a text expected in its
# output; the texts below are UTF-8 and compared in code page 932.
set -u
wine_run=$1
exe=$2
make_set=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

cp932() { printf '%s' "$1" | iconv -f UTF-8 -t CP932; }

# run ARGS...: vadelmik.exe with the case's streams; sets $code.
run() {
  sh "$wine_run" "$exe" "$@" </dev/null >stdout.txt 2>stderr.txt
  code=$?
}

# expect NAME CODE STREAM TEXT: the last run exited with CODE and wrote
# TEXT (UTF-8 here) to STREAM (stdout or stderr).
expect() {
  local name=$1 want_code=$2 stream=$3 text=$4
  if [ "$code" -ne "$want_code" ]; then
    echo "FAIL $name: exit code $code, expected $want_code"
    failures=$((failures + 1))
  elif ! grep -qF -- "$(cp932 "$text")" "$stream.txt"; then
    echo "FAIL $name: $stream lacks: $text"
    iconv -f CP932 -t UTF-8 "$stream.txt" | sed 's/^/  | /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

head -c 2500 /dev/urandom >source.bin
sh "$wine_run" "$make_set" source.bin data. --part-size 1000 --name 結合済み.bin \
  --comment 'a comment' </dev/null >/dev/null 2>&1 || { echo "FAIL: no set made"; exit 1; }
mkdir out

run join data.000 -d out
expect "join" 0 stderr '結合:out\結合済み.bin'
expect "join names each part" 0 stderr '処理中:data.002'
cmp -s source.bin "out/結合済み.bin" || { echo "FAIL join: output differs"; failures=$((failures + 1)); }

run join data.000 -d out
expect "question answered No without a console" 3 stderr \
  'out\結合済み.binを上書きしてよろしいですか？ [y/N] n (stdin is not a terminal; --yes answers yes)'
cmp -s source.bin "out/結合済み.bin" || { echo "FAIL question: output changed"; failures=$((failures + 1)); }

run info data.000
expect "info" 0 stdout 'Source filename : 結合済み.bin'
expect "info comment" 0 stdout 'a comment'

run join data.000 -d missing
expect "join into a missing directory names the reason" 1 stderr 'missing\結合済み.binを作成できません。 ('

# A directory named outside code page 932: the argument reaches the
# program whole (the wide command line, UTF-8 inside), and so does the
# joined file's name.
mkdir 'Łódź'
run join data.000 -d 'Łódź'
expect "join into a directory outside code page 932" 0 stderr '結合済み.bin'
cmp -s source.bin "Łódź/結合済み.bin" || { echo "FAIL join into Łódź: no output there"; failures=$((failures + 1)); }

mkdir out2
mv data.001 moved.001
run join data.000 -d out2
expect "join with a part missing" 1 stderr 'data.001が見つかりません。'
[ -z "$(ls out2)" ] || { echo "FAIL part missing: output left"; failures=$((failures + 1)); }

# Stored names that are devices on Windows: the data would go into the
# device. Refused before anything is made.
for device in CON nul.txt Aux com1.dat LPT9; do
  mkdir "dev-$device"
  (cd "dev-$device" &&
    sh "$wine_run" "$make_set" ../source.bin part. --part-size 1000 --name "$device" \
      </dev/null >/dev/null 2>&1) || { echo "FAIL: no set named $device"; failures=$((failures + 1)); }
  run join "dev-$device/part.000" -d out2
  expect "stored name $device refused" 1 stderr '結合後のファイル名はデバイスの名前です。'
done
[ -z "$(ls out2)" ] || { echo "FAIL device names: output left"; failures=$((failures + 1)); }

# A device as a part is refused at once, never read.
run info NUL
expect "info on a device" 1 stderr 'ファイルオープンエラー: 通常のファイルではありません。'

run frobnicate
expect "usage" 2 stderr 'vadelmik: unknown command frobnicate'

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
