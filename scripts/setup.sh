#!/bin/bash
# setup.sh - installs what a fresh Debian machine lacks for building and
# testing both targets: g++ and CMake, GoogleTest sources, mingw-w64 i686,
# 32-bit Wine, Xvfb, xdpyinfo (x11-utils, the run command's display probe),
# the ja_JP.UTF-8 locale (ANSI code page 932 under Wine), the en_US.UTF-8
# locale (code page 1252, for the GUI suite's English run), Japanese fonts,
# clang with its libFuzzer runtime for the fuzz preset, the JSON library
# of vadelmik, the ARM64 cross compiler with qemu-user to run its build
# (the aarch64 preset), man-db and groff (the man page's test renders it),
# dpkg-dev (the .deb's library dependencies), ImageMagick (screenshot.sh)
# and par2 (the peer the recovery files are tested against).
# Safe to run again: installs only what is missing.
set -euo pipefail

packages=(cmake g++ make googletest g++-mingw-w64-i686 wine wine32:i386 xvfb
          x11-utils locales fonts-ipafont-gothic fonts-wine libbenchmark-dev
          clang libclang-rt-14-dev nlohmann-json3-dev g++-aarch64-linux-gnu qemu-user
          man-db groff-base dpkg-dev imagemagick par2)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

for name in ja_JP en_US; do
  if ! locale -a 2>/dev/null | grep -qix "$name.utf8"; then
    echo "setup: generating the $name.UTF-8 locale"
    as_root localedef -i "$name" -c -f UTF-8 "$name.UTF-8"
  fi
done
