#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Installs only
# what is missing; refreshes the package lists first when something is.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libtinyxml2-dev zlib1g-dev
  libdcmtk-dev dcmtk
  xvfb xauth
  python3 python3-pydicom
  python3-numpy
  libopenjp2-7-dev libgdcm-tools
  dicom3tools
  libsqlite3-dev sqlite3 libminizip-dev libssl-dev openssl zip unzip zenity yad
  libcurl4-openssl-dev ca-certificates
  python3-numpy
  libopenjp2-7-dev libgdcm-tools
  iproute2 locales
  orthanc strace curl
  libglfw3-dev libglew-dev libgl-dev libfreetype-dev libfontconfig-dev libpng-dev libjpeg62-turbo-dev
  fonts-dejavu-core fonts-noto-cjk imagemagick file mesa-utils libgl1-mesa-dri
  xdotool x11-utils sox openbox libx11-dev
  clang libclang-rt-14-dev lld clang-format
  ccache lighttpd nodejs
  libpulse-dev libasound2-dev libavcodec-dev libavformat-dev libswresample-dev ffmpeg pulseaudio pulseaudio-utils
)

# Benchmarks compare against independent peers; only `--bench` installs them.
if [ "${1:-}" = "--bench" ]; then
  PACKAGES+=(python3-vtk9 python3-scipy dcm2niix python3-vtk-dicom python3-gdcm python3-matplotlib)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
