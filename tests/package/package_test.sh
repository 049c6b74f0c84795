#!/usr/bin/env bash
# The Debian package as a user gets it: built with CPack, unpacked into a scratch root, its korvel
# decodes the bundled sample to the expected listing, its man page reads, and an analyzer builds
# against its SDK through find_package(Korvel).
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
for tool in cpack dpkg-deb dpkg-shlibdeps man gzip; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/package/korvel_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libzip libstdc++6 libc6; do
  [[ $depends == *"$library"* ]] || { echo "the package does not depend on $library"; exit 1; }
done

root=$scratch/root
dpkg -x "$deb" "$root"
for file in usr/bin/korvel usr/lib/korvel/libKorvelAnalyzer.so usr/lib/korvel/libkorvel_sdk.so \
            usr/lib/korvel/libkorvel_host.so \
            usr/include/korvel/sdk/analyzer.h usr/share/man/man1/korvel.1.gz \
            usr/lib/cmake/Korvel/KorvelConfig.cmake usr/share/korvel/wireshark/korvel.lua \
            usr/share/bash-completion/completions/korvel usr/share/zsh/vendor-completions/_korvel \
            usr/share/fish/vendor_completions.d/korvel.fish; do
  [ -e "$root/$file" ] || { echo "the package lacks $file"; exit 1; }
done

# The installed program finds its plug-in from its own place, with no environment.
version=$(env -i "$root/usr/bin/korvel" --version)
echo "$version"
grep -q "^korvel [0-9]" <<<"$version" || { echo "--version printed no version"; exit 1; }
env -i "$root/usr/bin/korvel" decode "$source/examples/trf7970a_iso15693_inventory.vcd" \
  -o "$scratch/listing.txt" -q
cmp "$scratch/listing.txt" "$source/examples/trf7970a_iso15693_inventory.txt"

# The man page is gzipped, as Debian has them; gzip -t tells a gzip stream that is whole.
gzip -t "$root/usr/share/man/man1/korvel.1.gz" || { echo "korvel.1.gz is no whole gzip file"; exit 1; }
page=$(MANWIDTH=100 man -l -P cat "$root/usr/share/man/man1/korvel.1.gz" 2>/dev/null)
for heading in "NAME" "korvel decode" "korvel view" "korvel simulate" "korvel settings" "korvel info" \
               "EXIT STATUS" "EXAMPLES"; do
  grep -q "$heading" <<<"$page" || { echo "the man page has no section \"$heading\""; exit 1; }
done

cmake -S "$source/tests/package/consumer" -B "$scratch/consumer" \
  -DCMAKE_PREFIX_PATH="$root/usr" >"$scratch/consumer.log" 2>&1 &&
  cmake --build "$scratch/consumer" >>"$scratch/consumer.log" 2>&1 ||
  { cat "$scratch/consumer.log"; exit 1; }
echo "package ok: $(basename "$deb")"
