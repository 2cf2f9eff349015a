#!/usr/bin/env bash
# Builds the Debian package and the portable archive from a built tree and checks what they hold:
# the layout, the declared dependencies, the executable's RUNPATH, the menu entry, and that every
# system library the executable links is named in the dependency licence list.
# Usage: check_packages.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
out=$(mktemp -d /tmp/orevani-packages.XXXXXX)
trap 'rm -rf "$out"' EXIT
failures=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

# Niced: it shares the machine with timing-sensitive tests running beside it.
if ! nice -n 10 cpack --config "$build/CPackConfig.cmake" -G "DEB;TGZ" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"; exit 1
fi
deb=$(ls "$out"/orevani_*_amd64.deb)
tgz=$(ls "$out"/orevani-*-linux-x86_64.tar.gz)
version=$(dpkg-deb -f "$deb" Version)

echo "== dpkg-deb -I $(basename "$deb")"
dpkg-deb -I "$deb" | tee "$out/info"
dpkg-deb -c "$deb" | awk '{print $6}' >"$out/deb-files"
depends=$(dpkg-deb -f "$deb" Depends)
for p in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsqlite3-0 libopenblas0 fonts-noto-cjk; do
  check "the package depends on $p" grep -qE "(^|[ ,|])$p([ ,(]|$)" <<<"$depends"
done
for f in ./usr/bin/orevani ./usr/lib/orevani/libonnxruntime.so ./usr/lib/orevani/libsherpa-onnx-c-api.so \
  ./usr/share/orevani/models/silero_vad_v4.onnx ./usr/share/orevani/sounds/start.mp3 \
  ./usr/share/orevani/hallucination_phrases.json ./usr/share/orevani/licenses/THIRD_PARTY_LICENSES.md \
  ./usr/share/applications/orevani.desktop ./usr/share/icons/hicolor/48x48/apps/orevani.png \
  ./usr/share/icons/hicolor/256x256/apps/orevani.png; do
  check "the package holds $f" grep -qxF "$f" "$out/deb-files"
done
check "the package has no portable marker" bash -c "! grep -q 'share/orevani/portable' '$out/deb-files'"

echo "== tar -tzf $(basename "$tgz")"
tar -tzf "$tgz" >"$out/tgz-files"
top="orevani-$version-linux-x86_64"
check "the archive has one top directory $top/" bash -c "! grep -qv '^$top/' '$out/tgz-files'"
for f in bin/orevani lib/orevani/libonnxruntime.so lib/orevani/libsherpa-onnx-c-api.so \
  share/orevani/models/silero_vad_v4.onnx share/orevani/portable share/applications/orevani.desktop; do
  check "the archive holds $f" grep -qxF "$top/$f" "$out/tgz-files"
done
# The archive is the same tree as the package, plus the marker.
sed -e "s|^\./usr/||" "$out/deb-files" | grep -v '^$' | grep -v '/$' | grep -v '^\.' | grep -v '^share/doc/' | sort >"$out/deb-tree"
sed -e "s|^$top/||" "$out/tgz-files" | grep -v '/$' | grep -vx 'share/orevani/portable' | sort >"$out/tgz-tree"
check "the archive and the package hold the same tree" diff "$out/deb-tree" "$out/tgz-tree"

mkdir "$out/x"
dpkg-deb -x "$deb" "$out/x"
check "the executable's RUNPATH is \$ORIGIN/../lib/orevani" \
  bash -c "readelf -d '$out/x/usr/bin/orevani' | grep -qF '[\$ORIGIN/../lib/orevani]'"
check "the menu entry is valid" desktop-file-validate "$out/x/usr/share/applications/orevani.desktop"
check "the menu entry starts the program" grep -qx 'Exec=orevani' "$out/x/usr/share/applications/orevani.desktop"

# Every Debian package that provides a library the executable links directly is named in the
# licence list.
licenses="$source/resources/licenses/THIRD_PARTY_LICENSES.md"
ldd "$build/bin/orevani" >"$out/ldd"
for soname in $(readelf -d "$build/bin/orevani" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  lib=$(awk -v n="$soname" '$1 == n && $3 ~ /^\// {print $3}' "$out/ldd")
  [ -n "$lib" ] || { check "$soname is found" false; continue; }
  pkg=$(dpkg -S "$(realpath "$lib")" 2>/dev/null | head -n1 | cut -d: -f1 || true)
  [ -n "$pkg" ] || pkg=$(dpkg -S "$lib" 2>/dev/null | head -n1 | cut -d: -f1 || true)
  check "the licence list names $pkg ($(basename "$lib"))" grep -qF "\`$pkg\`" "$licenses"
done

echo "packages: $(du -h "$deb" | cut -f1) deb, $(du -h "$tgz" | cut -f1) tar.gz"
[ "$failures" -eq 0 ] && echo "all checks passed" || { echo "$failures check(s) failed"; exit 1; }
