#!/usr/bin/env bash
# make_update_fixtures.sh INSTALLER OUT_DIR: the self-update tests' signed files, made with
# Debian's minisign: two key pairs, the stand-in installer and a payload of random bytes with
# their signatures. Keys and signatures are written as the base64 of their files, the form the
# updater's settings and the update manifest carry them in.
set -euo pipefail
installer="$1"
out="$2"
rm -rf "$out.new"
mkdir -p "$out.new"
cd "$out.new"

minisign -G -W -p release.pub -s release.key >/dev/null
minisign -G -W -p other.pub -s other.key >/dev/null
cp "$installer" installer.bin
head -c 1048576 /dev/urandom >payload.bin

# sign FILE KEY NAME [minisign options...]: NAME.sig.b64 is the base64 of the signature file.
sign() {
  local file="$1" key="$2" name="$3"
  shift 3
  minisign -S -s "$key" -m "$file" -x "$name.sig" "$@" >/dev/null
  base64 -w0 "$name.sig" >"$name.sig.b64"
  rm "$name.sig"
}
sign installer.bin release.key installer-0.7.35 -t "version:0.7.35"
sign installer.bin release.key installer-legacy -l -t "timestamp:1	version:0.7.35"
sign installer.bin release.key installer-unversioned -t "timestamp:1	file:installer.bin"
sign installer.bin release.key installer-0.7.36 -t "version:0.7.36"
sign installer.bin other.key installer-other-key -t "version:0.7.35"
sign payload.bin release.key payload-0.7.35 -t "version:0.7.35"

for key in release other; do
  base64 -w0 "$key.pub" >"$key.pub.b64"
  rm "$key.key"
done
cd ..
rm -rf "$out"
mv "$out.new" "$out"
