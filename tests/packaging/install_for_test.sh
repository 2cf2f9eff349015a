#!/usr/bin/env bash
# Installs the build into DEST (outside the source and build trees) and writes DEST/launch, which
# starts the installed program with the source and build trees hidden behind empty mounts in a
# private mount namespace: whatever the program still needed from them fails to open.
# Usage: install_for_test.sh BUILD_DIR SOURCE_DIR DEST
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
dest=$3
rm -rf "$dest"
mkdir -p "$dest"
cmake --install "$build" --prefix "$dest/root" --component app >/dev/null
cat >"$dest/launch" <<LAUNCH
#!/bin/sh
# The build tree first: when it lies inside the source tree, the second mount hides both.
exec unshare --mount --propagation private sh -c 'mount -t tmpfs -o ro,size=4k none "\$1" && mount -t tmpfs -o ro,size=4k none "\$2" && shift 2 && exec "\$@"' launch "$build" "$source" "$dest/root/bin/orevani" "\$@"
LAUNCH
chmod +x "$dest/launch"
