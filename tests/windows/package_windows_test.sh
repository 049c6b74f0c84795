#!/usr/bin/env bash
# The Windows zip as a user gets it: made by the package_windows target, unpacked into a scratch
# folder, it holds the DLLs and the README and nothing else, and the plug-in loads and decodes
# from that folder alone (plugin_dll_test run there under Wine finds every DLL it needs in it).
# Usage: package_windows_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --build "$build" --target package_windows >"$scratch/package.log" 2>&1 ||
  { cat "$scratch/package.log"; exit 1; }
zips=("$build"/korvel-*-windows-x86_64.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { echo "no single zip in $build: ${zips[*]}"; exit 1; }
(cd "$scratch" && cmake -E tar xf "${zips[0]}")
folder=$scratch/$(basename "${zips[0]}" .zip)

files=$(cd "$folder" && ls | sort)
expected=$(printf '%s\n' KorvelAnalyzer.dll README.md korvel_host.dll korvel_sdk.dll \
  libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll | sort)
if [ "$files" != "$expected" ]; then
  echo "the zip holds:"; echo "$files"; echo "where it should hold:"; echo "$expected"
  exit 1
fi
cmp "$folder/README.md" "$source/README.md"

cp "$build/bin/plugin_dll_test.exe" "$folder/"
WINEPREFIX="$build/wine-prefix" "$source/scripts/wine-run" "$folder/plugin_dll_test.exe"
