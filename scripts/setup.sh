#!/usr/bin/env bash
# Installs what building and testing wipeguard needs on Debian, and only that
# which is missing: a second run with everything present takes a moment.
set -euo pipefail

packages=(g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
          wine wine32:i386 wine64 xvfb xdotool x11-utils x11-xserver-utils imagemagick
          cmake make googletest python3 msitools wixl osslsigncode openssl
          python3-cryptography strace)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
    # dpkg-query names i386 packages with their suffix and native ones without.
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done

need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1

if [ ${#missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ]; then
    exit 0
fi

echo "setup: installing ${missing[*]:-(i386 architecture)}" >&2
if [ $need_i386 -eq 1 ]; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
