#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Zorvik need, when
# they are missing. Needs root (or sudo) only when something is missing.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libfmt-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
          sleuthkit ntfs-3g xz-utils strace time
          qt6-base-dev qt6-translations-l10n fonts-ipafont-gothic xvfb xauth xdotool imagemagick xclip libxcb1-dev
          libsystemd-dev libudev-dev libzstd-dev libre2-dev udev dbus-daemon udisks2 polkitd
          desktop-file-utils appstream libxml2-utils
          clang-format-14)
# Disk image containers (E01, VHD/VHDX, VMDK, QCOW), and the tools the tests make
# them with.
packages+=(libewf-dev libvhdi-dev libvmdk-dev libqcow-dev libbfio-dev qemu-utils ewf-tools)
# Volume shadow copies, and vshadowinfo/vshadowmount to compare with.
packages+=(libvshadow-dev libvshadow-utils fuse3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
