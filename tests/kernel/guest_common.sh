# Sourced first by the /init of every kernel machine (tests/kernel/guest.sh,
# bench/kernel_guest.sh): busybox's applets, the kernel's file systems, and
# the drivers loaded in the order machine.sh found for them.
/bin/busybox mkdir -p /usr/bin /usr/sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
. /work/machine # with_nor: 1 where the kernel has mtdram

# load_modules NANDSIM_PARAMS MTDRAM_PARAMS: every module in order; when one
# cannot be loaded, its insmod line is printed and the status is 1.
load_modules() {
  for m in $(cat /modules/order); do
    case $m in
      nandsim.ko) params=$1 ;;
      mtdram.ko) params=$2 ;;
      *) params= ;;
    esac
    insmod /modules/$m $params || { echo "insmod $m $params"; return 1; }
  done
}
