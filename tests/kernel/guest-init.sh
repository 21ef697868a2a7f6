#!/bin/busybox sh
# The guest's first process: the modules from the kernel's own package, the host's root shared
# read-only, the test module, then the cases as root under the host's userland.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

arg() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" /proc/cmdline; }
tree=$(arg nimbrel_tree)
out=$(arg nimbrel_out)
shm=$(arg nimbrel_shm)

say() { echo "guest: $*"; }
finish() { say "end $1"; sync; poweroff -f; }

for m in $(cat /etc/guest-modules); do
    modprobe "$m" || say "cannot load $m"
done
mkdir -p /host
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144 hostroot /host || finish 90
for d in tmp run var/lib; do mount -t tmpfs "$d" "/host/$d" || finish 91; done
mkdir -p /host/tmp/out
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 scratch /host/tmp/out || finish 92
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t devtmpfs devtmpfs /host/dev
mount -t securityfs securityfs /host/sys/kernel/security || finish 93
insmod "/host$out/orvik_bus.ko" shm_base="$shm" || finish 94
chroot /host /bin/bash "$tree/tests/kernel/guest-cases.sh" /tmp/out >/host/tmp/out/guest.log 2>&1
finish $?
