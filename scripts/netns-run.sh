#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command in a private network namespace of its own, with nothing in it
# but loopback, brought up: the command has its own 127.0.0.1:1700, free of any
# console, simulator or other test on the machine. Root makes the namespace
# directly; anyone else through a user namespace of their own.
set -e
PATH="$PATH:/usr/sbin:/sbin"
if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [argument...]" >&2
    exit 2
fi
if [ "$(id -u)" = 0 ]; then
    as_user=""
else
    as_user="-r"
fi
# shellcheck disable=SC2016 # $@ is expanded by the inner shell
exec unshare $as_user -n sh -c 'ip link set lo up && exec "$@"' netns-run "$@"
