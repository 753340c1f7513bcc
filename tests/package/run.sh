#!/usr/bin/env bash
# Builds the Debian package, runs lintian on it (any E: tag fails), then, as root and when
# no vlirn package is installed already, installs it with apt-get, runs the end-to-end test
# against the installed /usr/bin/vlirn, purges it and checks that it left nothing behind.
#   tests/package/run.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
(cd "$build" && rm -f vlirn_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/vlirn_*_amd64.deb)
echo "package: $deb"

lintian --no-tag-display-limit "$deb" >"$build/lintian.log" 2>&1 || true
cat "$build/lintian.log"
if grep -q '^E:' "$build/lintian.log"; then
  echo "lintian found errors in the package" >&2
  exit 1
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped installing the package: that needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' vlirn 2>/dev/null | grep -q "install ok installed"; then
  echo "skipped installing the package: a vlirn package is installed already and is left alone"
  exit 0
fi

# Paths of the package that are there before it comes (/usr/bin and the like) stay after it.
listed=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|; s|/$||' | grep -v '^$')
existing=$(for path in $listed; do [ -e "$path" ] && echo "$path"; done || true)

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q "$deb" >"$build/package-install.log" 2>&1 || { cat "$build/package-install.log"; exit 1; }
installed=$(dpkg -L vlirn)
status=0
"$here/../e2e/run.sh" /usr/bin/vlirn "$build/screenshots-installed" || status=$?
apt-get purge -y -q vlirn >"$build/package-purge.log" 2>&1 || { cat "$build/package-purge.log"; exit 1; }
[ "$status" -eq 0 ] || { echo "the end-to-end test failed against the installed program" >&2; exit "$status"; }

left=0
for path in $installed; do
  [ "$path" = "/." ] && continue
  if grep -qxF "$path" <<<"$existing"; then continue; fi
  if [ -e "$path" ] || [ -L "$path" ]; then echo "left after purge: $path"; left=1; fi
done
[ "$left" -eq 0 ] || exit 1
echo "installed, tested and purged: nothing of the package is left"
