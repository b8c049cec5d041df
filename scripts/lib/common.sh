# Shared by scripts/test and scripts/demo: where things are, and installing what the build needs.

QORA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# One package a line, so that each tool's needs stand on their own lines.
QORA_PACKAGES=(
  cmake
  ninja-build
  g++
  googletest
  zlib1g-dev
  libcli11-dev
  nlohmann-json3-dev
  clang-14
  libclang-rt-14-dev
  lld-14
  llvm-16
  wine
  wine64
  g++-mingw-w64-x86-64
  g++-mingw-w64-i686
  g++-multilib
  qemu-user
  pkg-config
  libcpp-httplib-dev
  libcurl4-openssl-dev
  libsqlite3-dev
  libpqxx-dev
  postgresql-15
  chromium
  curl
  python3
  nginx
  prometheus
  systemd
)

# Each step with the time it began, so that a slow run shows where its minutes went.
qora_log() { printf '\n== %s  [%s]\n' "$*" "$(date +%T)"; }

# Packages that only the benchmarks need.
QORA_BENCH_PACKAGES=(
  libbenchmark-dev
  apache2-utils
  nginx
  iproute2
)

# Runs a command in a network namespace of its own with only its loopback up, so that the ports a
# benchmark binds clash with nothing else on a shared machine; where this user may not make one, runs
# it here and says that the ports are this machine's. The namespace has no way out: install and build
# before.
qora_run_isolated() {
  if unshare -n -- true 2>/dev/null; then
    unshare -n -- bash -c 'ip link set lo up && exec "$@"' bash "$@"
  else
    echo "note: no network namespace can be made here; the ports are bound on this machine's loopback" >&2
    "$@"
  fi
}

# Installs the Debian packages that are missing, of QORA_PACKAGES and of any further names given. The
# 32-bit Wine is not among them: see qora_install_wine32.
qora_install_prerequisites() {
  local missing=()
  local package
  for package in "${QORA_PACKAGES[@]}" "$@"; do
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

# Configures and builds one CMake preset: the targets named after it, or the preset's own.
qora_build() {
  local preset=$1
  shift
  qora_log "building $preset${*:+: $*}"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" ${*:+--target "$@"}
}

# True when this machine's kernel runs 32-bit x86 programs. Some kernels cannot: a 32-bit program then
# fails at once with "Exec format error". Tried with a tiny static 32-bit Linux program made by the
# assembler and linker that the compilers bring.
qora_runs_32bit() {
  local dir status=0
  dir=$(mktemp -d)
  printf '.globl _start\n_start:\n  movl $1, %%eax\n  movl $42, %%ebx\n  int $0x80\n' >"$dir/exit42.s"
  if as --32 -o "$dir/exit42.o" "$dir/exit42.s" 2>/dev/null && ld -m elf_i386 -o "$dir/exit42" "$dir/exit42.o" 2>/dev/null; then
    "$dir/exit42" 2>/dev/null || status=$?
  fi
  rm -rf "$dir"
  [ "$status" -eq 42 ]
}

# Installs the 32-bit Wine beside the 64-bit one, so that 32-bit Windows programs run. Only ever called
# where qora_runs_32bit holds: elsewhere wine32 would break the wine command for 64-bit programs too.
qora_install_wine32() {
  if dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
    return
  fi
  qora_log "installing wine32:i386 beside wine64"
  export DEBIAN_FRONTEND=noninteractive
  dpkg --add-architecture i386
  apt-get update -q
  apt-get install -y -q --no-install-recommends wine32:i386
}

# What a benchmark figure needs beside it: the CPU, the features that decide the CRC kernels and the
# copies, the caches, and the kernel. Four lines.
qora_describe_machine() {
  local flags flag features="" caches="" index
  flags=$(grep -m1 '^flags' /proc/cpuinfo)
  for flag in sse4_1 pclmulqdq avx2 avx512f avx512bw avx512vl vpclmulqdq erms fsrm; do
    grep -qw "$flag" <<<"$flags" && features+="$flag "
  done
  for index in /sys/devices/system/cpu/cpu0/cache/index*; do
    [ -r "$index/size" ] || continue
    caches+="L$(cat "$index/level")$(sed 's/Data/d/;s/Instruction/i/;s/Unified//' "$index/type") $(cat "$index/size") (shared by CPUs $(cat "$index/shared_cpu_list")), "
  done
  if [ -z "$caches" ]; then  # no cache folder in sysfs (some virtual machines): what the C library read from CPUID
    caches=$(getconf -a | awk '$2 > 0 && $1 == "LEVEL1_DCACHE_SIZE" { printf "L1d %dK, ", $2 / 1024 }
      $2 > 0 && $1 ~ /^LEVEL[23]_CACHE_SIZE$/ { printf "L%s %dK, ", substr($1, 6, 1), $2 / 1024 }')
    caches+="as CPUID reports them (no cache folder in sysfs), "
  fi
  printf 'machine: %s, %s cores\n' "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | xargs)" "$(nproc)"
  printf 'features: %s\n' "${features% }"
  printf 'caches: %s\n' "${caches%, }"
  printf 'kernel: Linux %s\n' "$(uname -r)"
}
