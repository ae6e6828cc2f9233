#!/usr/bin/env bash
# Installs, with apt-get, only the Debian packages that are missing, so a second run is quick.
set -euo pipefail

packages=(g++ cmake make qt6-base-dev qt6-svg-dev libpcap-dev libpcre2-dev libgtest-dev tshark xvfb clang tcpdump time
    qt6-translations-l10n libjemalloc-dev libabsl-dev libboost1.81-dev zlib1g-dev libssl-dev libpng-dev)

missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# tshark asks whether non-root users may capture; answer no without a prompt.
echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
