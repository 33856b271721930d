#!/usr/bin/env bash
# Installs what building and testing Kestrune needs on Debian 12, only what is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev
    clang libclang-rt-14-dev llvm
    curl openssl python3 jq
    git ansible-core
    # The package test: cpack's Debian generator needs file and dpkg-shlibdeps (dpkg-dev);
    # the test reads the manual pages, parses the zsh completion, verifies the systemd
    # units, runs the maintainer scripts (deb-systemd-helper) and lintian.
    dpkg-dev file man-db zsh systemd init-system-helpers lintian
    # The tests render the report pages in a headless browser.
    chromium
)
if [ "${KESTRUNE_WITH_DOCS:-0}" = 1 ]; then
    packages+=(doxygen)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
