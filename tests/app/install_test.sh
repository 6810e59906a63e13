#!/usr/bin/env bash
# cmake --install into a fresh prefix: the programs, their data, the
# launcher with the types it opens and the icon land where the desktop looks,
# and the installed programs find their data under the prefix.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vantello-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
for f in bin/vantello bin/vantello-play bin/vantello-convert \
         share/vantello/profile/wizard.ini share/vantello/images/vantello.svg \
         share/vantello/help/index.html \
         share/applications/vantello.desktop \
         share/icons/hicolor/scalable/apps/vantello.svg; do
  if [[ ! -e $prefix/$f ]]; then echo "missing: $f"; fail=1; fi
done

desktop=$prefix/share/applications/vantello.desktop
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail=1
fi
grep -q '^Exec=vantello %F$' "$desktop" || { echo "Exec line"; fail=1; }
grep -q '^Icon=vantello$' "$desktop" || { echo "Icon line"; fail=1; }
for type in video/mp4 video/x-matroska audio/mpeg; do
  grep -q "^MimeType=.*$type;" "$desktop" || { echo "no $type"; fail=1; }
done

# The installed programs read the data under the prefix, not the build's.
out=$(env -u VANTELLO_DATA_DIR "$prefix/bin/vantello-profiles" list)
grep -qF "$prefix/share/vantello/profile/" <<<"$out" || { echo "data not found under the prefix"; echo "$out" | head -3; fail=1; }

[[ $fail == 0 ]] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $fail
