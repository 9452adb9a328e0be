#!/bin/sh
# Makes the signed, notarized update image of the built bundle at a given
# version: the image that the updater downloads, checks and installs.
#
# usage: publier.sh [--build DIR] [--bundle APP] [--cert C --key K [--chain I]]
#                   [--notary-cert C --notary-key K] VERSION OUT.dmg
#
# --build    build folder (default: build beside this script's folder); gives
#            the bundle "Orvane Agent.app", bin/orvane-signer and the
#            development PKI in pki/
# --bundle   the application bundle to package instead of the build's
# --cert, --key, --chain            the signing identity (default: pki/devid)
# --notary-cert, --notary-key       the notary's identity (default: pki/notaire)
#
# The bundle is copied, given VERSION as CFBundleShortVersionString, signed
# and stapled; the image is a squashfs holding it at its root, then signed and
# stapled in turn. The original bundle is not touched.
set -eu

racine_depot=$(cd "$(dirname "$0")/.." && pwd)
build="$racine_depot/build"
paquet=
cert= cle= chaine= notaire_cert= notaire_cle=
identifiant=com.quaderlin.orvane.agent
identifiant_image=com.quaderlin.orvane.agent.dmg
nom_app="Orvane Agent.app"
taille_max=52428800

usage() { echo "publier.sh: $1" >&2; sed -n '5,7p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

while [ $# -gt 0 ]; do
    case $1 in
        --build) build=${2:?}; shift 2 ;;
        --bundle) paquet=${2:?}; shift 2 ;;
        --cert) cert=${2:?}; shift 2 ;;
        --key) cle=${2:?}; shift 2 ;;
        --chain) chaine=${2:?}; shift 2 ;;
        --notary-cert) notaire_cert=${2:?}; shift 2 ;;
        --notary-key) notaire_cle=${2:?}; shift 2 ;;
        --*) usage "unknown option $1" ;;
        *) break ;;
    esac
done
[ $# -eq 2 ] || usage "VERSION and OUT.dmg are needed"
version=$1
sortie=$2

# The updater refuses anything else, so such an image could never be installed.
echo "$version" | grep -Eq '^[0-9]{1,9}(\.[0-9]{1,9}){0,3}$' || usage "not a version: $version"

signeur="$build/bin/orvane-signer"
pki="$build/pki"
[ -n "$paquet" ] || paquet="$build/$nom_app"
[ -n "$cert" ] || { cert="$pki/devid.pem"; cle="$pki/devid.key"; chaine="$pki/intermediaire.pem"; }
[ -n "$notaire_cert" ] || { notaire_cert="$pki/notaire.pem"; notaire_cle="$pki/notaire.key"; }
[ -n "$cle" ] || usage "--cert needs --key"
[ -x "$signeur" ] || usage "no signing tool at $signeur"
[ -d "$paquet" ] || usage "no bundle at $paquet"
command -v mksquashfs >/dev/null || usage "mksquashfs is missing (squashfs-tools)"

travail=$(mktemp -d "${TMPDIR:-/tmp}/orvane-publier.XXXXXX")
trap 'rm -rf "$travail"' EXIT
mkdir "$travail/racine"
app="$travail/racine/$nom_app"
cp -a "$paquet" "$app"

python3 - "$app/Contents/Info.plist" "$version" <<'PY'
import plistlib, sys
chemin, version = sys.argv[1], sys.argv[2]
with open(chemin, 'rb') as f:
    donnees = f.read()
if donnees.startswith(b'\xef\xbb\xbf'):
    donnees = donnees[3:]
fmt = plistlib.FMT_BINARY if donnees.startswith(b'bplist') else plistlib.FMT_XML
info = plistlib.loads(donnees)
info['CFBundleShortVersionString'] = version
with open(chemin, 'wb') as f:
    plistlib.dump(info, f, fmt=fmt)
PY

signer() {
    if [ -n "$chaine" ]; then
        "$signeur" sign --cert "$cert" --key "$cle" --chain "$chaine" --identifier "$1" "$2"
    else
        "$signeur" sign --cert "$cert" --key "$cle" --identifier "$1" "$2"
    fi
    if [ -n "$chaine" ]; then
        "$signeur" staple --cert "$notaire_cert" --key "$notaire_cle" --chain "$chaine" "$2"
    else
        "$signeur" staple --cert "$notaire_cert" --key "$notaire_cle" "$2"
    fi
}

signer "$identifiant" "$app"
image="$travail/image.dmg"
mksquashfs "$travail/racine" "$image" -noappend -all-root -no-xattrs -quiet >/dev/null
signer "$identifiant_image" "$image"

taille=$(stat -c %s "$image")
[ "$taille" -le "$taille_max" ] || { echo "publier.sh: the image is $taille bytes, above $taille_max" >&2; exit 1; }
mv "$image" "$sortie"
echo "$sortie: version $version, $taille bytes"
