#!/usr/bin/env bash
# Brings a Debian 12 machine to the point where Corvane builds: Debian packages,
# pinned npm packages, then a configured and built tree in ./build.
# Safe to run again: every step checks first and does nothing when it is done.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  nlohmann-json3-dev libspdlog-dev libfmt-dev libasio-dev libssl-dev libbrotli-dev
  libpcre2-dev libicu-dev libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11 libglib2.0-bin
  librsvg2-dev libcairo2-dev libpango1.0-dev libfontconfig-dev fonts-texgyre fonts-croscore
  poppler-utils libreoffice-writer-nogui python3-openpyxl imagemagick unzip
  libcurl4-openssl-dev libproxy-dev libproxy1-plugin-gsettings nginx openssl python3
  libarchive-dev libzstd-dev minisign
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils chromium nodejs npm
  pulseaudio pulseaudio-utils ffmpeg espeak-ng
  # The web view records interviews as audio/mp4 with this set's AAC encoder (voaacenc).
  gstreamer1.0-plugins-bad
)

# One query for every package (unknown ones are simply not listed).
declare -A installed=()
while read -r pkg status; do
  [[ $status == "install ok installed" ]] && installed[$pkg]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${DEBIAN_PACKAGES[@]}" 2>/dev/null || true)
missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  # nodejs/npm may come from elsewhere on the machine; a working node is enough.
  if [[ $pkg == nodejs || $pkg == npm ]] && command -v node >/dev/null && command -v npm >/dev/null; then
    continue
  fi
  [[ -n ${installed[$pkg]:-} ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "[setup] installing Debian packages: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lockfile changed since the last install.
npm_ci() {
  local dir=$1
  local stamp="$dir/node_modules/.corvane-lock.sha256"
  local want
  want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [[ ! -f $stamp || $(cat "$stamp") != "$want" ]]; then
    echo "[setup] npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" > "$stamp"
  fi
}
# The installs are mostly waiting on the network and the disk: side by side.
npm_pids=()
for dir in third_party/sqlcipher third_party/llama third_party/whisper web; do
  npm_ci "$dir" &
  npm_pids+=($!)
done
for pid in "${npm_pids[@]}"; do
  wait "$pid"
done

BUILD_TYPE=${CORVANE_BUILD_TYPE:-RelWithDebInfo}
if [[ ! -f build/build.ninja ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
# Two jobs per core at most keeps a 2-core machine responsive.
cmake --build build -j "$(nproc)"
