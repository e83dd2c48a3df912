#!/bin/bash
# vadelmik_exe_test.sh WINE_RUN VADELMIK_EXE - vadelmik.exe run
# under Wine as a script runs it: stdin from /dev/null (no console, so
# questions are answered No), stdout and stderr on pipes, whose text is in
# the ANSI code page, 932 under the Japanese locale that WINE_RUN sets.
# Each case names its command, the exit code and a text expected in its
# output; the texts below are UTF-8 and compared in code page 932.
set -u
wine_run=$1
exe=$2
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
# TEXT (UTF-8 here) to STREAM (stdout or stderr); an empty TEXT checks the
# code only.
expect() {
  local name=$1 want_code=$2 stream=$3 text=$4
  if [ "$code" -ne "$want_code" ]; then
    echo "FAIL $name: exit code $code, expected $want_code"
    failures=$((failures + 1))
  elif [ -n "$text" ] && ! grep -qF -- "$(cp932 "$text")" "$stream.txt"; then
    echo "FAIL $name: $stream lacks: $text"
    iconv -f CP932 -t UTF-8 "$stream.txt" | sed 's/^/  | /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# differs NAME FILE: FILE is not the source, byte for byte.
differs() {
  cmp -s source.bin "$2" && return 1
  echo "FAIL $1: $2 differs from the source"
  failures=$((failures + 1))
}

# The set: a file with a Japanese name (code page 932 on the command line
# under Wine) cut by vadelmik.exe itself.
head -c 2500 /dev/urandom >結合済み.bin
run split 結合済み.bin -s 1000 --comment 'a comment'
expect "split names its parts on stdout" 0 stdout '結合済み.bin.002'
mv 結合済み.bin source.bin
mkdir out

run join 結合済み.bin.000 -d out
expect "join" 0 stderr '結合:out\結合済み.bin'
expect "join names each part" 0 stderr '処理中:結合済み.bin.002'
differs "join" "out/結合済み.bin"

run join 結合済み.bin.000 -d out
expect "question answered No without a console" 3 stderr \
  'out\結合済み.binを上書きしてよろしいですか？ [y/N] n (stdin is not a terminal; --yes answers yes)'
differs "question" "out/結合済み.bin"

run info 結合済み.bin.001
expect "info from a later part" 0 stdout 'Source filename : 結合済み.bin'
expect "info comment" 0 stdout 'a comment'
expect "info says where it started" 0 stderr 'stands at position 1 of its set'

run info --json 結合済み.bin.000
expect "info --json" 0 stdout '"cp932_hex": "8c8b8d878dcf82dd2e62696e"'

run test 結合済み.bin.002
expect "test a whole set" 0 stdout 'the set would join: 3 parts, 2500 bytes'

run join 結合済み.bin.000 -d missing
expect "join into a missing directory names the reason" 1 stderr 'missing\結合済み.binを作成できません。 ('

# A directory named outside code page 932: the argument reaches the
# program whole (the wide command line, UTF-8 inside), and so does the
# joined file's name.
mkdir 'Łódź'
run join 結合済み.bin.000 -d 'Łódź'
expect "join into a directory outside code page 932" 0 stderr '結合済み.bin'
differs "join into Łódź" "Łódź/結合済み.bin"

mkdir out2
mv 結合済み.bin.001 'renamed(1).001'
run join 結合済み.bin.000 -d out2
expect "join with a part missing" 1 stderr '結合済み.bin.001が見つかりません。'
[ -z "$(ls out2)" ] || { echo "FAIL part missing: output left"; failures=$((failures + 1)); }

run test 結合済み.bin.000
expect "test names the missing part and its stand-in" 1 stdout \
  '結合済み.bin.001: missing (position 1); 3 parts expected; last position seen 2; --scan would use renamed(1).001'

run join 結合済み.bin.002 --scan --rm -d out2
expect "join --scan --rm from the last part" 0 stderr 'vadelmik: removed renamed(1).001'
differs "join --scan" "out2/結合済み.bin"
[ -z "$(ls 結合済み.bin.* 'renamed(1).001' 2>/dev/null)" ] || {
  echo "FAIL --rm: parts left"; failures=$((failures + 1)); }

# A name code page 932 lacks cannot be stored in a set: refused, nothing written.
printf 'x' >'Łódź.bin'
run split 'Łódź.bin'
expect "split refuses a name outside code page 932" 1 stderr 'cannot be stored'
[ -z "$(ls Łódź.bin.* 2>/dev/null)" ] || { echo "FAIL split Łódź: parts written"; failures=$((failures + 1)); }

# Every style, masked: split and join back.
for style in r00 aaa; do
  cp source.bin styled.bin
  run split styled.bin -s 1000 --style "$style" --mask -q
  run join "styled.bin.$style" -d out -y -q
  expect "split --style $style --mask, then join" 0 stdout ''
  differs "style $style" out/styled.bin
  rm -f styled.bin styled.bin.* out/styled.bin
done

# Stored names that are devices on Windows: the data would go into the
# device. Refused before anything is made. No such file can be split under
# Wine, so a set is split from a name that differs in its first byte, and
# perl puts the device's first byte into the stored name and makes the
# header CRC (reflected 0x8408 from 0xFFFF) fit again.
set_first_byte() {  # PART BYTE_OFFSET_TEXT NEW_FIRST_BYTE
  perl -e '
    my ($path, $old, $new) = @ARGV;
    open(my $f, "+<:raw", $path) or die; local $/; my $b = <$f>;
    my $at = index($b, $old); die "no stored name" if $at < 0;
    substr($b, $at, 1) = $new;
    my $end = 24 + unpack("v", substr($b, 22, 2)) + 2;
    my $crc = 0xFFFF;
    for my $c (unpack("C*", substr($b, 9, $end - 9))) {
      $crc ^= $c;
      for (1 .. 8) { $crc = ($crc & 1) ? ($crc >> 1) ^ 0x8408 : $crc >> 1; }
    }
    substr($b, 7, 2) = pack("v", $crc);
    seek($f, 0, 0); print $f $b; close($f);' "$1" "$2" "$3"
}
mkdir out3
for device in CON nul.txt Aux com1.dat LPT9; do
  stand_in="Q${device:1}"
  mkdir "dev-$device"
  cp source.bin "dev-$device/$stand_in"
  run split "dev-$device/$stand_in" -s 1000 -q
  set_first_byte "dev-$device/$stand_in.000" "$stand_in" "${device:0:1}" ||
    { echo "FAIL: no set named $device"; failures=$((failures + 1)); }
  run join "dev-$device/$stand_in.000" -d out3
  expect "stored name $device refused" 1 stderr '結合後のファイル名はデバイスの名前です。'
done
[ -z "$(ls out3)" ] || { echo "FAIL device names: output left"; failures=$((failures + 1)); }

# Two sound stand-ins for one position: --scan takes neither, and both the
# join and test name them all.
mkdir out4
cp source.bin amb.bin
run split amb.bin -s 1000 -q
mv amb.bin.001 'amb(1).001'
cp 'amb(1).001' 'amb(2).001'
run join amb.bin.000 --scan -d out4
expect "join --scan refuses two stand-ins" 1 stderr 'amb.bin.001の代わりになるファイルが複数あります。'
expect "join --scan names the first stand-in" 1 stderr '  amb(1).001'
expect "join --scan names the second stand-in" 1 stderr '  amb(2).001'
[ -z "$(ls out4)" ] || { echo "FAIL two stand-ins: output left"; failures=$((failures + 1)); }
run test amb.bin.000 --scan
expect "test --scan names both stand-ins" 1 stdout 'several files could stand in: amb(1).001, amb(2).001'

# A stored name with a byte Windows refuses: refused before any data is
# read, by join and test alike.
mkdir odd
cp source.bin odd/Qwhat.bin
run split odd/Qwhat.bin -s 1000 -q
set_first_byte odd/Qwhat.bin.000 Qwhat '?' ||
  { echo "FAIL: no set named ?what"; failures=$((failures + 1)); }
run join odd/Qwhat.bin.000 -d out4
expect "stored name ?what.bin refused" 1 stderr '結合後のファイル名はWindowsのファイル名に使えません。'
[ -z "$(ls out4)" ] || { echo "FAIL ?what: output left"; failures=$((failures + 1)); }
run test odd/Qwhat.bin.000
expect "test refuses ?what.bin too" 1 stdout 'cannot be a Windows file name'

# A device as a part is refused at once, never read.
run info NUL
expect "info on a device" 1 stderr 'ファイルオープンエラー: 通常のファイルではありません。'


# Text that stdout refuses (a full disk) fails and says so.
for args in "--help" "info amb.bin.000" "test --json amb.bin.000"; do
  # shellcheck disable=SC2086  # the words of args are the arguments
  sh "$wine_run" "$exe" $args </dev/null >/dev/full 2>stderr.txt
  code=$?
  expect "$args into a full stdout" 1 stderr 'vadelmik: cannot write to stdout'
done

run frobnicate
expect "usage" 2 stderr 'vadelmik: unknown command frobnicate'
run join a.000 "$(printf 'b\033[2J\a.000')"
expect "usage shows controls as ?" 2 stderr 'vadelmik: unexpected argument b?[2J?.000'
run join a.000 -d x -d y
expect "a repeated -d" 2 stderr 'vadelmik: option -d is given more than once'

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
