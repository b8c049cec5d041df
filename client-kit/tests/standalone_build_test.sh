#!/usr/bin/env bash
# The client kit builds from its own folder alone: only client-kit/ is copied to a fresh folder, then
# configured as a CMake project of its own, with its checks (its header beside <winsock2.h> in C11 and
# C++17, and the documented example client, linked), and built.
#   standalone_build_test.sh KIT_DIR TOOLCHAIN_FILE
set -euo pipefail
kit=$(realpath "$1")
toolchain=$(realpath "$2")

work=$(mktemp -d /tmp/qora-kit-alone-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp -r "$kit" "$work/client-kit"

cmake -S "$work/client-kit" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DQORA_CLIENT_KIT_CHECKS=ON
cmake --build "$work/build"
for built in libqora_client_kit.a qora_client_kit_example.exe; do
  [ -f "$work/build/$built" ] || { echo "FAILED: $built was not built" >&2; exit 1; }
done
echo "the client kit built from a copy of its folder alone"
