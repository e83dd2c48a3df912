#!/bin/bash
# zip_test.sh BUILD_DIR VERSION GUI_DRIVER - the Windows package as a user
# gets it: CPack makes the zip into a scratch directory; it must hold one
# folder with the two programs and a CRLF README.txt, both programs must
# carry the version and a manifest, and, unpacked into a fresh Wine prefix
# of this test's own, vadelmik.exe joins a set and VadelWin.exe shows a
# part's information (driven by the GUI driver), so no DLL is missing.
set -u
build=$1
version=$2
driver=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vadel-zip.XXXXXX")
# Outside every build tree, so that wine-run.sh takes the session's prefix.
trap 'bash "$root/cmake/wine-env.sh" stop "$scratch"; rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cpack -G ZIP -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; echo "FAIL: cpack"; exit 1; }
name=VadelWin-$version-win32
zip=$scratch/out/$name.zip
[ -f "$zip" ] || { ls -R "$scratch/out"; echo "FAIL: no $name.zip"; exit 1; }
listed=$(cd "$scratch" && cmake -E tar tf "$zip" | grep -v '/$' | sort)
expected=$(printf '%s\n' "$name/README.txt" "$name/VadelWin.exe" "$name/vadelmik.exe" | sort)
[ "$listed" = "$expected" ] || fail "the zip holds"$'\n'"$listed"$'\n'"instead of"$'\n'"$expected"
mkdir -p "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip") || { echo "FAIL: unpacking"; exit 1; }
app=$scratch/unpacked/$name

readme=$app/README.txt
[ "$(tr -cd '\n' <"$readme" | wc -c)" -gt 0 ] || fail "README.txt is empty"
[ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] || fail "README.txt has lines without CR"
head -1 "$readme" | grep -q "^VadelWin $version"$'\r$' || fail "README.txt does not start with the version"
for exe in VadelWin.exe vadelmik.exe; do
  strings -el "$app/$exe" | grep -qx "$version" || fail "$exe: no version $version in UTF-16"
  for needle in Microsoft.Windows.Common-Controls PerMonitorV2 asInvoker supportedOS; do
    strings "$app/$exe" | grep -q "$needle" || fail "$exe: no $needle in the manifest"
  done
done

# A fresh prefix, display and wineserver of this test's own.
bash "$root/cmake/wine-env.sh" start "$scratch" >/dev/null 2>&1 || { echo "FAIL: Wine"; exit 1; }
export VADEL_BUILD_DIR=$scratch
run() { timeout 120 sh "$root/cmake/wine-run.sh" "$@"; }
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
mkdir -p "$scratch/set" "$scratch/joined"
head -c 300000 /dev/urandom >"$scratch/set/data.bin"
out=$(run "$(windows "$app/vadelmik.exe")" --version 2>&1 | tr -d '\r')
[ "$out" = "vadelmik $version" ] || fail "vadelmik.exe --version says: $out"
commands=$(run "$(windows "$app/vadelmik.exe")" --help | tr -d '\r' |
  sed -n 's/^\(usage:\)\{0,1\} *vadelmik \([a-z]\{1,\}\) .*/\2/p')
grep -qx join <<<"$commands" || fail "no join among the commands that --help lists: $(echo $commands)"
for command in $commands; do
  grep -q "vadelmik $command " "$readme" || fail "README.txt does not name vadelmik $command"
done
run "$(windows "$app/vadelmik.exe")" split "$(windows "$scratch/set/data.bin")" -s 100K -q \
  >/dev/null 2>"$scratch/split.err" || fail "vadelmik.exe split: $(cat "$scratch/split.err")"
run "$(windows "$app/vadelmik.exe")" join "$(windows "$scratch/set/data.bin.002")" \
  -d "$(windows "$scratch/joined")" -q >/dev/null 2>"$scratch/join.err" ||
  fail "vadelmik.exe join: $(cat "$scratch/join.err")"
cmp -s "$scratch/set/data.bin" "$scratch/joined/data.bin" || fail "the joined file differs"
VADEL_EXE_UNDER_TEST=$(windows "$app/VadelWin.exe") run "$(windows "$driver")" \
  --gtest_filter='VadelWin.InformationShowsTheReportOfTheFirstPartAndOfAnEmptyPath' \
  >"$scratch/gui.log" 2>&1 || fail "Information through VadelWin.exe:"$'\n'"$(cat "$scratch/gui.log")"
grep -q '\[  PASSED  \] 1 test' "$scratch/gui.log" || fail "the GUI case did not run:"$'\n'"$(cat "$scratch/gui.log")"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "zip_test: $name.zip checked"
