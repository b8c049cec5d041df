# Shared by scripts/test and scripts/demo: where things are, and installing what the build needs.

QORA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# One package a line, so that each tool's needs stand on their own lines.
QORA_PACKAGES=(
  cmake
  ninja-build
  g++
  googletest
  zlib1g-dev
  clang-14
  libclang-rt-14-dev
  wine
  wine64
  g++-mingw-w64-x86-64
  g++-mingw-w64-i686
)

qora_log() { printf '\n== %s\n' "$*"; }

# Installs the Debian packages that are missing. Never adds the i386 architecture or wine32: this
# kernel cannot run 32-bit programs, and wine32 would break the wine command.
qora_install_prerequisites() {
  local missing=()
  local package
  for package in "${QORA_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    qora_log "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# Configures and builds one CMake preset.
qora_build() {
  local preset=$1
  qora_log "building $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
}
