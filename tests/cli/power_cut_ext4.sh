#!/bin/bash
# power_cut_ext4.sh VADELMIK - a power cut right after a join, on a real
# ext4 in a loop-mounted image: the image file is copied the moment the
# join has exited, which is the disk as the kernel has written it so far
# (the loop device writes through the image's page cache), and the copy is
# mounted as the machine would find it after the cut. After join -y over
# an old file the new file must be there whole; after join --rm the joined
# file must be whole, since the parts may be gone. A control does the same
# with cp and mv, which flush nothing, and says what the cut left of it.
# Needs root and loop devices; skipped (77) where mounting is not allowed.
# VADELMIK_EMULATOR, when set, runs a cross-built vadelmik.
set -u
vadelmik=$1
run() { ${VADELMIK_EMULATOR:-} "$vadelmik" "$@"; }
[ "$(id -u)" = 0 ] || { echo "power_cut_ext4: skipped, mounting needs root"; exit 77; }
work=$(mktemp -d)
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "power_cut_ext4: $*" >&2; exit 1; }

mount_image() {  # mount_image IMAGE DIR
  mkdir -p "$2"
  mount -o loop "$1" "$2" 2>/dev/null || return 1
  mounts+=("$2")
}

# The disk at this moment, mounted at DIR as after a power cut.
cut() {  # cut NAME DIR
  cp --sparse=always "$work/disk.img" "$work/$1.img"
  mount_image "$work/$1.img" "$2" || fail "the copy of the disk cannot be mounted"
}

truncate -s 128M "$work/disk.img"
mkfs.ext4 -q -F "$work/disk.img" || { echo "power_cut_ext4: skipped, no mkfs.ext4"; exit 77; }
disk=$work/disk
mount_image "$work/disk.img" "$disk" || { echo "power_cut_ext4: skipped, no loop mount"; exit 77; }

head -c $((24 << 20)) /dev/urandom >"$work/joined.bin"
mkdir "$disk/set" "$disk/out" "$disk/control" "$disk/rm"
cp "$work/joined.bin" "$disk/set/joined.bin"
run split -q -s 4M "$disk/set/joined.bin" >/dev/null || fail "split failed"
rm "$disk/set/joined.bin"
head -c $((24 << 20)) /dev/zero >"$disk/out/joined.bin"
head -c $((24 << 20)) /dev/zero >"$disk/control/joined.bin"
sync

run join -q -y "$disk/set/joined.bin.000" -d "$disk/out" || fail "join -y failed"
cut after_y "$work/y"
cmp -s "$work/y/out/joined.bin" "$work/joined.bin" ||
  fail "after join -y and a power cut the joined file is not the new one"

run join -q --rm "$disk/set/joined.bin.000" -d "$disk/rm" || fail "join --rm failed"
cut after_rm "$work/r"
if [ ! -e "$work/r/set/joined.bin.000" ]; then
  cmp -s "$work/r/rm/joined.bin" "$work/joined.bin" ||
    fail "after join --rm and a power cut the parts are gone and the joined file is not whole"
fi

cp "$work/joined.bin" "$disk/control/new.tmp" && mv "$disk/control/new.tmp" "$disk/control/joined.bin"
cut control "$work/c"
if cmp -s "$work/c/control/joined.bin" "$work/joined.bin"; then
  control="the new file"
else
  control="$(stat -c %s "$work/c/control/joined.bin" 2>/dev/null || echo no) bytes, not the new file"
fi
echo "power_cut_ext4: join -y and join --rm survive the cut; cp and mv without a flush left $control"
