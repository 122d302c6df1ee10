#!/usr/bin/env bash
# Makes the release, both packages from one release build:
#   BUILD_DIR/wipeguard-<version>-win32.zip   unpack and run
#   BUILD_DIR/wipeguard-<version>-win32.msi   per-user Windows Installer package
#   BUILD_DIR/SHA256SUMS                      the two packages' SHA-256 sums
#   BUILD_DIR/PolicyDefinitions/              the Group Policy templates
# each package holding wipeguard.exe, trace_reader.exe, README.txt and LICENSE,
# and the zip the templates too (PolicyDefinitions/, as the central store).
# Prints the three paths, one a line, in that order. The version is the
# project() line's in CMakeLists.txt; the build gives it to everything.
#
#   scripts/package.sh [BUILD_DIR]      (default build/package)
#
# A release build of its own, without the tests, so that it does not disturb
# the test command's build.
#
# Signing (osslsigncode), when a certificate is given in the environment:
#   WIPEGUARD_SIGN_PFX            the certificate and its key, a PKCS#12 file
#   WIPEGUARD_SIGN_PASSWORD_FILE  a file holding its password, or
#   WIPEGUARD_SIGN_PASSWORD       the password itself (empty, or an empty
#                                 file, for a certificate without one)
#   WIPEGUARD_SIGN_TIMESTAMP      an RFC 3161 time-stamp server's URL (none
#                                 unless given)
# The two programs are signed before they go into the packages, then the
# Windows Installer package itself. The password reaches osslsigncode alone:
# on its standard input, or as the file it reads; never on a command line or
# in any program's environment. A certificate that has expired, or is not
# valid yet, at the signing time or now, stops the release before anything
# is built. Without a certificate the release is unsigned, and a line on
# standard error says so.
#
# The same commit gives the same bytes: every date in the release is
# SOURCE_DATE_EPOCH, the commit's time unless it is set; the signing time is
# that too, or the certificate's start where that is later.

# The password first of all, before any other program starts: from here on
# it is a variable of this shell only, never exported, so that no program
# started below finds it in its environment (bash hands children only what
# is exported, and unset takes it out of that).
sign_password=${WIPEGUARD_SIGN_PASSWORD-}
sign_password_given=${WIPEGUARD_SIGN_PASSWORD+set}
unset WIPEGUARD_SIGN_PASSWORD
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build/package}

# No package of an earlier run stays to be taken for this one's: whatever
# stops the release below leaves none (the trap also takes what this run
# made before it stopped).
remove_packages() {
    rm -f "$build"/wipeguard-*-win32.zip "$build"/wipeguard-*-win32.msi "$build/SHA256SUMS"
    rm -rf "$build/PolicyDefinitions"
}
mkdir -p "$build"
remove_packages
finished=
trap '[ -n "$finished" ] || remove_packages' EXIT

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

sign_pfx=${WIPEGUARD_SIGN_PFX:-}
sign_password_file=${WIPEGUARD_SIGN_PASSWORD_FILE:-}
if [ -n "$sign_pfx" ]; then
    [ -f "$sign_pfx" ] || { echo "package: no certificate file $sign_pfx" >&2; exit 2; }
    if [ -n "$sign_password_file" ]; then
        [ -f "$sign_password_file" ] ||
            { echo "package: no password file $sign_password_file" >&2; exit 2; }
    elif [ -z "$sign_password_given" ]; then
        echo "package: WIPEGUARD_SIGN_PFX needs WIPEGUARD_SIGN_PASSWORD_FILE or WIPEGUARD_SIGN_PASSWORD" \
             "(empty for a certificate without a password)" >&2
        exit 2
    fi
else
    echo "package: no certificate given (WIPEGUARD_SIGN_PFX): the release is unsigned" >&2
fi

# osslsigncode sign ARGS...: osslsigncode with the certificate and its
# password. osslsigncode reads an empty password as a failure, so a
# certificate without one gets no password at all (it then tries the empty
# one itself).
osslsigncode_with_key() {
    if [ -n "$sign_password_file" ]; then
        if [ -s "$sign_password_file" ]; then
            osslsigncode "$@" -pkcs12 "$sign_pfx" -readpass "$sign_password_file"
        else
            osslsigncode "$@" -pkcs12 "$sign_pfx"
        fi
    elif [ -n "$sign_password" ]; then
        # printf is the shell's own: the password goes down the pipe and
        # into no program's command line.
        printf '%s' "$sign_password" | osslsigncode "$@" -pkcs12 "$sign_pfx" -readpass -
    else
        osslsigncode "$@" -pkcs12 "$sign_pfx"
    fi
}

# sign FILE: signs FILE in place at the signing time, so that the same
# certificate signs the same bytes (a time-stamp, when asked for, adds the
# server's own time).
sign() {
    local args=(sign -h sha256 -n wipeguard -time "$sign_time" -in "$1" -out "$1.signed")
    [ -z "${WIPEGUARD_SIGN_TIMESTAMP:-}" ] || args+=(-ts "$WIPEGUARD_SIGN_TIMESTAMP")
    osslsigncode_with_key "${args[@]}" >/dev/null
    mv -f "$1.signed" "$1"
}

# utc SECONDS: a time as this command's lines say it.
utc() { date -u -d "@$1" '+%Y-%m-%d %H:%M:%S UTC'; }

# The certificate's validity, before anything is built. Only osslsigncode is
# given the password, so it is osslsigncode that opens the certificate: it
# signs a scratch script, and its verify names the signer's certificate and
# its dates (verify fails on a certificate no authority vouches for; the
# dates are printed all the same).
if [ -n "$sign_pfx" ]; then
    check=$build/certificate-check
    rm -rf "$check"
    mkdir -p "$check"
    printf 'Write-Output wipeguard\r\n' >"$check/scratch.ps1"
    if ! osslsigncode_with_key sign -h sha256 -in "$check/scratch.ps1" \
            -out "$check/signed.ps1" >"$check/sign.log" 2>&1; then
        echo "package: osslsigncode cannot use the certificate $sign_pfx (is the password right?):" \
             "$(grep -v '^Succeeded$\|^Failed$\|format:\|position:' "$check/sign.log" | head -n 1)" >&2
        rm -rf "$check"
        exit 2
    fi
    osslsigncode verify -in "$check/signed.ps1" >"$check/verify.log" 2>&1 || true
    # The first notBefore and notAfter after "Signer's certificate:".
    dates=$(sed -n "/^Signer's certificate:/,\$ s/^[[:space:]]*not\(Before\|After\) : //p" \
                "$check/verify.log" | head -n 2)
    rm -rf "$check"
    { read -r before_text; read -r after_text; } <<<"$dates" || true
    not_before=$(date -u -d "${before_text:-none}" +%s 2>/dev/null || true)
    not_after=$(date -u -d "${after_text:-none}" +%s 2>/dev/null || true)
    if [ -z "$not_before" ] || [ -z "$not_after" ]; then
        echo "package: cannot read the dates of the certificate $sign_pfx" >&2
        exit 2
    fi
    now=$(date +%s)
    # The commit's time, unless the certificate is younger: a signature
    # dated before its certificate does not verify, and the certificate's
    # own start is as fixed as the commit, so a rebuild still signs the
    # same bytes.
    sign_time=$SOURCE_DATE_EPOCH
    [ "$not_before" -le "$sign_time" ] || sign_time=$not_before
    valid="valid from $(utc "$not_before") to $(utc "$not_after")"
    if [ "$now" -lt "$not_before" ]; then
        echo "package: the certificate $sign_pfx is not valid yet: it is $valid, and now is $(utc "$now"); nothing was built" >&2
        exit 2
    fi
    if [ "$now" -gt "$not_after" ]; then
        echo "package: the certificate $sign_pfx has expired: it is $valid, and now is $(utc "$now"); nothing was built" >&2
        exit 2
    fi
    if [ "$sign_time" -gt "$not_after" ]; then
        echo "package: the certificate $sign_pfx had expired by the signing time $(utc "$sign_time") (the commit's): it is $valid; nothing was built" >&2
        exit 2
    fi
    if [ "$sign_time" != "$SOURCE_DATE_EPOCH" ]; then
        echo "package: signed at the certificate's start, $(utc "$sign_time"), which is later than the commit" >&2
    fi
fi

# ---- the build, the stage, the packages -----------------------------------------

cmake -S "$repo" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

read -r name <"$build/release-name"
stage=$build/stage/$name
rm -rf "$build/stage"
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
finished=1

echo "$build/$name.zip"
echo "$build/$name.msi"
echo "$build/SHA256SUMS"
