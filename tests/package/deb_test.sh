#!/bin/bash
# deb_test.sh BUILD_DIR VERSION - the Linux package as a user gets it: CPack
# makes the .deb into a scratch directory; its contents and fields are
# checked, it is unpacked into a scratch root (no root rights, no
# container), and from there the installed vadelmik joins a set, its man
# page renders without a warning and covers every option that
# "vadelmik COMMAND --help" lists, and its bash completion offers them.
set -u
build=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vadel-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; echo "FAIL: cpack"; exit 1; }
debs=("$scratch"/out/vadelmik_"$version"_*.deb)
[ -f "${debs[0]}" ] || { ls -R "$scratch/out"; echo "FAIL: no vadelmik_${version}_*.deb"; exit 1; }
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = vadelmik ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no libc6 among the dependencies"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
expected=$(printf '%s\n' ./usr/bin/vadelmik ./usr/share/bash-completion/completions/vadelmik \
  ./usr/share/man/man1/vadelmik.1 | sort)
[ "$files" = "$expected" ] || fail "the package holds"$'\n'"$files"$'\n'"instead of"$'\n'"$expected"

root=$scratch/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }
vadelmik=$root/usr/bin/vadelmik
[ "$("$vadelmik" --version)" = "vadelmik $version" ] || fail "--version says $("$vadelmik" --version)"

# A join by the installed program.
mkdir -p "$scratch/set" "$scratch/out-join"
head -c 300000 /dev/urandom >"$scratch/set/data.bin"
"$vadelmik" split "$scratch/set/data.bin" -s 100K -q >/dev/null || fail "split"
"$vadelmik" join "$scratch/set/data.bin.001" -d "$scratch/out-join" -q 2>/dev/null || fail "join"
cmp -s "$scratch/set/data.bin" "$scratch/out-join/data.bin" || fail "the joined file differs"

# The commands and each command's options, as --help prints them.
commands=$("$vadelmik" --help | sed -n 's/^\(usage:\)\{0,1\} *vadelmik \([a-z]\{1,\}\) .*/\2/p')
grep -qx join <<<"$commands" || fail "no join among the commands that --help lists: $(echo $commands)"
options_of() {
  "$vadelmik" "$1" --help | grep -E '^  (-[a-z], |    )--' |
    sed -E 's/^  (-[a-z])?(, |    )(--[a-z-]+).*/\1 \3/' | tr ' ' '\n' | sed '/^$/d' | sort
}
for command in $commands; do
  long=$("$vadelmik" "$command" --help | awk 'length($0) > 79')
  [ -z "$long" ] || fail "$command --help has lines over 79 columns:"$'\n'"$long"
done

# The man page: renders clean, and each command's section names its options.
man_page=$root/usr/share/man/man1/vadelmik.1
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man_page" 2>"$scratch/man.err")
[ -s "$scratch/man.err" ] && fail "man --warnings:"$'\n'"$(cat "$scratch/man.err")"
for heading in NAME SYNOPSIS DESCRIPTION COMMANDS JSON "EXIT STATUS" FILES EXAMPLES; do
  grep -qx "$heading" <<<"$rendered" || fail "the man page has no $heading section"
done
grep -q '~vdlNNNN.tmp' <<<"$rendered" || fail "the man page does not name ~vdlNNNN.tmp"
for command in $commands; do
  section=$(awk -v head="   $command " 'index($0, head) == 1 {on = 1; next}
                                         /^   [^ ]/ || /^[^ ]/ {on = 0} on' <<<"$rendered")
  [ -n "$section" ] || fail "the man page has no section for $command"
  for option in $(options_of "$command"); do
    [ "$option" = -h ] || [ "$option" = --help ] && continue
    grep -qE -- "(^|[ ,])$option([ ,]|$)" <<<"$section" ||
      fail "the man page's $command section does not explain $option"
  done
done

# The completion, in a bash without any completion helpers.
completion=$root/usr/share/bash-completion/completions/vadelmik
mkdir -p "$scratch/parts/sub"
touch "$scratch/parts/"{data.000,data.001,film.r00,film.r01,old.aaa,old.aab,notes.txt,other.aab}
complete_words() {
  (cd "$scratch/parts" && bash --norc --noprofile -c '
    source "$0" || exit 1
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
    _vadelmik && printf "%s\n" "${COMPREPLY[@]}" | sort' "$completion" "$@")
}
registered=$(bash --norc --noprofile -c 'source "$0" && complete -p vadelmik' "$completion")
[ "$registered" = "complete -F _vadelmik vadelmik" ] || fail "complete -p: $registered"
check() {  # check WANTED WORD...: the completion of the last word
  local wanted got
  wanted=$(printf '%s\n' $1 | sort)
  shift
  got=$(complete_words "$@")
  [ "$got" = "$wanted" ] || fail "completing '$*' gives '$(echo $got)', not '$(echo $wanted)'"
}
check "$commands" vadelmik ""
check "-h --help --version" vadelmik -
for command in $commands; do
  check "$(options_of "$command")" vadelmik "$command" -
  check "$(options_of "$command")" vadelmik "$command" data.000 -
done
check "000 r00 aaa" vadelmik split big.iso --style ""
check "r00" vadelmik split big.iso --style = r  # --style=r, as bash splits it
check "sub" vadelmik join data.000 -d ""
for command in join test info; do
  check "data.000 data.001 film.r00 film.r01 old.aaa old.aab sub" vadelmik "$command" ""
done
check "notes.txt" vadelmik join no
check "data.000 data.001 film.r00 film.r01 notes.txt old.aaa old.aab other.aab sub" vadelmik split ""

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "deb_test: $(basename "$deb") checked"
