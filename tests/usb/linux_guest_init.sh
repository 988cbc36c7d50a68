#!/bin/sh
# /init of the Linux USB test's VM (busybox). Loads the USB host controller
# and cdc-acm modules, then for each pass: waits for /dev/ttyACM0, checks
# that cdc_acm took the device, opens the port (termios set: SET_LINE_CODING;
# open: SET_CONTROL_LINE_STATE), says "VB: OPENED" so that the harness has
# vboard press RB2, and reports the line read. Between the passes the harness
# unplugs and replugs the device. Lines for the harness start with "VB: ".
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
say() { echo "VB: $*"; }
up() { cut -d' ' -f1 /proc/uptime; }

for m in $(cat /modules); do
  insmod /lib/modules/$m || say "FAIL insmod $m"
done
say "MODULES $(up)"

# Waits up to $2 tenths of a second for test $1 to hold.
wait_for() {
  n=0
  while ! eval "$1"; do
    n=$((n + 1))
    [ $n -gt $2 ] && return 1
    sleep 0.1
  done
}

dump_sysfs() {
  for d in /sys/bus/usb/devices/*; do
    [ -e "$d/idVendor" ] || [ -e "$d/bInterfaceClass" ] || continue
    echo "== ${d##*/}"
    for f in speed version idVendor idProduct bcdDevice bDeviceClass bDeviceSubClass bDeviceProtocol \
             bMaxPacketSize0 bNumConfigurations bConfigurationValue bmAttributes bMaxPower manufacturer product \
             serial bInterfaceNumber bAlternateSetting bInterfaceClass bInterfaceSubClass bInterfaceProtocol \
             bNumEndpoints; do
      [ -r "$d/$f" ] && echo "$f: $(cat "$d/$f")"
    done
    [ -L "$d/driver" ] && echo "driver: $(basename "$(readlink "$d/driver")")"
    for e in "$d"/ep_*; do
      [ -d "$e" ] || continue
      echo "${e##*/}: $(cat "$e/type") bEndpointAddress=$(cat "$e/bEndpointAddress") bmAttributes=$(cat "$e/bmAttributes") wMaxPacketSize=$(cat "$e/wMaxPacketSize") bInterval=$(cat "$e/bInterval")"
    done
    if [ -r "$d/descriptors" ]; then
      echo "descriptors:"
      hexdump -v -e '16/1 "%02x " "\n"' "$d/descriptors" | sed 's/  *$//'
    fi
  done
}

pass() {
  if ! wait_for '[ -c /dev/ttyACM0 ]' 300; then
    say "FAIL pass $1: no /dev/ttyACM0"
    return 1
  fi
  say "TTY $1 $(up)"
  drv=none
  for i in /sys/bus/usb/devices/*:1.0; do
    [ "$(cat "$i/bInterfaceClass")" = 02 ] && [ -L "$i/driver" ] && drv=$(basename "$(readlink "$i/driver")")
  done
  say "DRIVER $1 $drv"
  exec 3<>/dev/ttyACM0
  stty 115200 raw -echo <&3
  say "OPENED $1"
  line=
  read -t 20 line <&3
  say "LINE $1 $(printf '%s' "$line" | od -An -tx1)"
  if [ $1 = 1 ]; then
    say "BEGIN-SYSFS"
    dump_sysfs
    say "END-SYSFS"
  fi
}

pass 1
say "UNPLUG-ME"
if wait_for '[ ! -e /dev/ttyACM0 ]' 100; then say "GONE $(up)"; else say "FAIL still /dev/ttyACM0"; fi
exec 3<&-
say "PLUG-ME"
pass 2
exec 3<&-
say "BEGIN-DMESG"
dmesg
say "END-DMESG"
say "DONE"
poweroff -f
