#!/bin/sh
# Runs an arm64 Linux program under qemu-user. Its system calls go to this
# machine's kernel; its libraries are Debian's arm64 packages (multiarch), the
# C library among them, so qemu needs no -L prefix: with the cross
# toolchain's copy of the C library (-L /usr/aarch64-linux-gnu) the first
# thread start hung.
exec qemu-aarch64-static "$@"
