#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are
# missing: the compilers and libraries, and the independent peers the tests
# run (openssl, protoc, Python 3 with its cryptography module), and lld, the
# linker the build prefers.
# With --fuzz also clang and its libFuzzer runtime (scripts/fuzz.sh only; the
# ordinary build and CI use GCC); with --format clang-format and its git
# command (scripts/format.sh, scripts/check-format.sh).
# Safe to run again: it only calls apt-get when something is absent.
source "$(dirname "$0")/help.sh" "$@"
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config lld
  libssl-dev openssl
  libprotobuf-dev protobuf-compiler
  libplist-dev libplist++-dev
  libcurl4-openssl-dev
  libpsl-dev publicsuffix
  libpng-dev libjpeg-dev libicu-dev
  libcpp-httplib-dev
  libsqlite3-dev
  libgtest-dev libgmock-dev
  libbenchmark-dev
  python3 python3-cryptography
)
case "${1:-}" in
  --fuzz) packages+=(clang libclang-rt-14-dev) ;;
  --format) packages+=(clang-format) ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
  command -v sudo >/dev/null 2>&1 || { echo "install-deps: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
else
  SUDO=
fi

export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get update -qq; then
  echo "install-deps: apt-get update failed; cannot install ${missing[*]}" >&2
  exit 1
fi
if ! $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
  echo "install-deps: apt-get install failed for: ${missing[*]}" >&2
  exit 1
fi
