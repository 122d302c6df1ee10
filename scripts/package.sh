#!/usr/bin/env bash
# Makes the release, both packages from one release build:
#   BUILD_DIR/wipeguard-<version>-win32.zip   unpack and run
#   BUILD_DIR/wipeguard-<version>-win32.msi   per-user Windows Installer package
#   BUILD_DIR/SHA256SUMS                      the two packages' SHA-256 sums
#   BUILD_DIR/PolicyDefinitions/              the Group Policy templates
# each package holding wipeguard.exe, trace_reader.exe, README.txt and LICENSE,
# and the zip the templates too (PolicyDefinitions/, as the central store).
# Prints the three paths, one a line, in that order.
#
#   scripts/package.sh [BUILD_DIR]      (default build/package)
#
# A release build of its own, without the tests, so that it does not disturb
# the test command's build.
#
# Signing (osslsigncode), when a certificate is given in the environment:
#   WIPEGUARD_SIGN_PFX            the certificate and its key, a PKCS#12 file
#   WIPEGUARD_SIGN_PASSWORD_FILE  a file holding its password, or
#   WIPEGUARD_SIGN_PASSWORD       the password itself
#   WIPEGUARD_SIGN_TIMESTAMP      an RFC 3161 time-stamp server's URL (none
#                                 unless given)
# The two programs are signed before they go into the packages, then the
# Windows Installer package itself. The password reaches osslsigncode on its
# standard input or as the file, never on a command line. Without a
# certificate the release is unsigned, and a line on standard error says so.
#
# The same commit gives the same bytes: every date in the release is
# SOURCE_DATE_EPOCH, the commit's time unless it is set.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build/package}

bash "$repo/scripts/setup.sh"

# ---- what the release is made with ---------------------------------------------

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct 2>/dev/null || true)
    if [ -z "$SOURCE_DATE_EPOCH" ]; then
        SOURCE_DATE_EPOCH=$(date +%s)
        echo "package: not a git checkout and no SOURCE_DATE_EPOCH: dated now" >&2
    fi
fi
# Dates in zip and cabinet entries are local times: make them UTC.
export SOURCE_DATE_EPOCH TZ=UTC

# The password goes into no child's environment: only osslsigncode gets it.
sign_password=${WIPEGUARD_SIGN_PASSWORD-}
sign_password_set=${WIPEGUARD_SIGN_PASSWORD+set}
unset WIPEGUARD_SIGN_PASSWORD
sign_pfx=${WIPEGUARD_SIGN_PFX:-}
if [ -n "$sign_pfx" ]; then
    [ -f "$sign_pfx" ] || { echo "package: no certificate file $sign_pfx" >&2; exit 2; }
    if [ -n "${WIPEGUARD_SIGN_PASSWORD_FILE:-}" ]; then
        [ -f "$WIPEGUARD_SIGN_PASSWORD_FILE" ] ||
            { echo "package: no password file $WIPEGUARD_SIGN_PASSWORD_FILE" >&2; exit 2; }
    elif [ -z "$sign_password_set" ]; then
        echo "package: WIPEGUARD_SIGN_PFX needs WIPEGUARD_SIGN_PASSWORD_FILE or WIPEGUARD_SIGN_PASSWORD" >&2
        exit 2
    fi
else
    echo "package: no certificate given (WIPEGUARD_SIGN_PFX): the release is unsigned" >&2
fi

# sign FILE: signs FILE in place with the certificate, at SOURCE_DATE_EPOCH
# as its signing time so that the same certificate signs the same bytes
# (a time-stamp, when asked for, adds the server's own time).
sign() {
    local args=(sign -pkcs12 "$sign_pfx" -h sha256 -n wipeguard
                -time "$SOURCE_DATE_EPOCH" -in "$1" -out "$1.signed")
    [ -z "${WIPEGUARD_SIGN_TIMESTAMP:-}" ] || args+=(-ts "$WIPEGUARD_SIGN_TIMESTAMP")
    if [ -n "${WIPEGUARD_SIGN_PASSWORD_FILE:-}" ]; then
        osslsigncode "${args[@]}" -readpass "$WIPEGUARD_SIGN_PASSWORD_FILE" >/dev/null
    else
        printf '%s' "$sign_password" | osslsigncode "${args[@]}" -readpass - >/dev/null
    fi
    mv -f "$1.signed" "$1"
}

# ---- the build, the stage, the packages -----------------------------------------

cmake -S "$repo" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

name=wipeguard-$(sed -n 's/^project(wipeguard VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")-win32
stage=$build/stage/$name
rm -rf "$build/stage" "$build/$name.zip" "$build/$name.msi" "$build/SHA256SUMS" \
    "$build/PolicyDefinitions"
# Stripping stamps each program with SOURCE_DATE_EPOCH.
cmake --install "$build" --prefix "$stage" --strip >/dev/null
if [ -n "$sign_pfx" ]; then
    sign "$stage/wipeguard.exe"
    sign "$stage/trace_reader.exe"
fi
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

python3 -B "$repo/package/make_zip.py" "$build/stage" "$name" "$build/$name.zip"
cmake --build "$build" --target msi >/dev/null
[ -z "$sign_pfx" ] || sign "$build/$name.msi"
(cd "$build" && sha256sum "$name.zip" "$name.msi" >SHA256SUMS)
# The Group Policy templates beside the package too, for an administrator
# who deploys the package and never opens the zip.
cp -a "$stage/PolicyDefinitions" "$build/PolicyDefinitions"

echo "$build/$name.zip"
echo "$build/$name.msi"
echo "$build/SHA256SUMS"
