#!/usr/bin/env bash
# Installs every Debian package the project builds, tests or runs with.
# Re-running it on a machine that has them all takes seconds.
set -euo pipefail
PKGS=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang lld libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # core libraries
  zlib1g-dev libjpeg62-turbo-dev libxml2-dev libsqlite3-dev libcurl4-openssl-dev
  libssl-dev libcrypt-dev
  # media
  libgsm1-dev libavcodec-dev libswscale-dev libavutil-dev libasound2-dev libv4l-dev
  # desktop
  libx11-dev libxext-dev libxtst-dev libxss-dev libxdamage-dev libxfixes-dev
  qt6-base-dev qt6-base-dev-tools libglx-dev qt6-webengine-dev qt6-declarative-dev libqt6dbus6 qt6-svg-dev
  # Qt's own texts (font dialog, OK/Cancel) in Chinese
  qt6-translations-l10n
  xvfb xauth
  # a plain desktop for the whole-program tests: a window manager and the screen reader (xwd)
  openbox x11-apps
  # Chinese texts in the windows (the language file names 宋体, which Linux lacks)
  fonts-wqy-microhei
  # servers the tests start
  dante-server tinyproxy python3
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The packaged proxies start as system services; tests run their own copies.
for s in danted tinyproxy; do
  (command -v systemctl >/dev/null && $SUDO systemctl disable --now "$s" >/dev/null 2>&1) || true
  $SUDO service "$s" stop >/dev/null 2>&1 || true
done
echo "install-deps: done"
