#!/bin/sh
# Runs an arm64 Linux program under qemu-user. Its system calls go to this
# machine's kernel; libraries come from Debian's arm64 packages (multiarch).
exec qemu-aarch64-static -L /usr/aarch64-linux-gnu "$@"
