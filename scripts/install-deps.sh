#!/usr/bin/env bash
# Installs what building, running and testing need and is not there yet: Debian packages, then
# the front-end's npm packages from the committed lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev libsecret-1-dev
  libicu-dev nlohmann-json3-dev libssl-dev libbrotli-dev
  xvfb xauth x11-utils xdotool xclip openbox dbus dbus-bin dbus-daemon dbus-x11 gnome-keyring libsecret-tools python3-dbusmock
  chromium webkit2gtk-driver curl openssl fonts-dejavu-core fonts-inter wmctrl
  # every interface language's script: Noto for Arabic, Devanagari, Thai, Greek, Cyrillic and
  # Vietnamese, Noto CJK for Japanese, Korean and Chinese; colour emoji for the languages' flags
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
  python3-gi gir1.2-gtk-3.0
  clang-14 libclang-rt-14-dev clang-format-14
  pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio sox espeak-ng
  libboost-dev wrk procps ccache
)
if ! command -v node >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

frontend=source/overlay
stamp="$frontend/node_modules/.package-lock.json"
if [ ! -f "$stamp" ] || [ "$frontend/package-lock.json" -nt "$stamp" ]; then
  echo "Installing front-end packages (npm ci)"
  (cd "$frontend" && npm ci --no-audit --no-fund)
fi
