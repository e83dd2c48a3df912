#!/bin/bash
# power_cut_ext4.sh VADELMIK - a power cut right after a join or a split,
# on a real ext4 in a loop-mounted image: the image file is copied, which
# is the disk as the kernel has written it so far (the loop device writes
# through the image's page cache), and the copy is mounted as the machine
# would find it after the cut. The disk commits its journal every second
# (commit=1) and does not flush a file renamed over another by itself
# (noauto_da_alloc), while written data stays in memory for 30 s: so a
# removal or rename has reached the disk a moment later, and the data only
# if it was flushed. That is the window in which a power cut hurts.
# After join -y over an old file the new file must be there whole; once
# join --rm's parts are gone from the disk the joined file must be whole;
# once split -y's old part past the new end is gone the new set must join
# whole. A control does the same with cp and mv, which flush nothing, and
# says what the cut left of it.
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

mount_image() {  # mount_image IMAGE DIR [OPTIONS]
  mkdir -p "$2"
  mount -o "loop${3:+,$3}" "$1" "$2" 2>/dev/null || return 1
  mounts+=("$2")
}

# The disk as it is once GONE (a path in the disk) has left it, mounted at
# DIR as after a power cut; 1 when it never left in ten seconds.
cut() {  # cut NAME DIR [GONE]
  local try
  for try in 1 2 3 4 5 6 7 8 9 10; do
    sleep 1
    cp --sparse=always "$work/disk.img" "$work/$1.img"
    mount_image "$work/$1.img" "$2" || fail "the copy of the disk cannot be mounted"
    [ -n "${3:-}" ] && [ -e "$2/$3" ] || return 0
    umount "$2"
    unset 'mounts[-1]'
  done
  return 1
}

truncate -s 256M "$work/disk.img"
mkfs.ext4 -q -F "$work/disk.img" || { echo "power_cut_ext4: skipped, no mkfs.ext4"; exit 77; }
disk=$work/disk
mount_image "$work/disk.img" "$disk" commit=1,noauto_da_alloc || { echo "power_cut_ext4: skipped, no loop mount"; exit 77; }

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
cut after_rm "$work/r" set/joined.bin.000 || fail "the parts of join --rm never left the disk"
cmp -s "$work/r/rm/joined.bin" "$work/joined.bin" ||
  fail "after join --rm and a power cut the parts are gone and the joined file is not whole"

# split -y over an old set of six parts with a new set of three: once an
# old part past the new end is gone, the new set must join whole.
head -c $((24 << 20)) /dev/urandom >"$work/split.bin"
mkdir "$disk/split"
cp "$work/joined.bin" "$disk/split/split.bin"
run split -q -s 4M "$disk/split/split.bin" >/dev/null || fail "split of the old set failed"
cp "$work/split.bin" "$disk/split/split.bin"
sync
run split -q -y -s 8M "$disk/split/split.bin" >/dev/null || fail "split -y failed"
cut after_split "$work/s" split/split.bin.005 || fail "the old part of split -y never left the disk"
run join -q "$work/s/split/split.bin.000" -d "$work/s/out" >/dev/null 2>&1 &&
  cmp -s "$work/s/out/split.bin" "$work/split.bin" ||
  fail "after split -y and a power cut an old part is gone and the new set is not whole"

cp "$work/joined.bin" "$disk/control/new.tmp" && mv "$disk/control/new.tmp" "$disk/control/joined.bin"
cut control "$work/c" control/new.tmp || true
if cmp -s "$work/c/control/joined.bin" "$work/joined.bin"; then
  control="the new file"
else
  control="$(stat -c %s "$work/c/control/joined.bin" 2>/dev/null || echo no) bytes, not the new file"
fi
echo "power_cut_ext4: join -y, join --rm and split -y survive the cut; cp and mv without a flush left $control"
