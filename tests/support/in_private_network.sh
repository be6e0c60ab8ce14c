#!/bin/sh
# Runs a test program in a network and mount namespace of its own (through unshare), with
# loopback up and empty /etc/wireguard and /run/wireguard, so overlay interfaces and their files
# never reach the machine's.
set -e
if [ "${ORVANE_IN_PRIVATE_NETWORK:-}" != 1 ]; then
  ORVANE_IN_PRIVATE_NETWORK=1 exec unshare --net --mount --propagation private "$0" "$@"
fi
ip link set lo up
mkdir -p /etc/wireguard /run/wireguard
mount -t tmpfs -o mode=0700 tmpfs /etc/wireguard
mount -t tmpfs tmpfs /run/wireguard
exec "$@"
