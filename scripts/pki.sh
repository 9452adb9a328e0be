#!/bin/sh
# Creates a development PKI in DIR: root.pem (the trust anchor compiled into
# the build), intermediaire.pem, and leaves NAME.pem / NAME.key. The keys stay
# in the build folder and are never committed. Running it again on a complete
# folder does nothing, so the anchor of a build never changes under it.
#
# usage: pki.sh DIR
set -eu

dir=${1:?usage: pki.sh DIR}
equipe=QK7H4Z2M9W
autre_equipe=X8P3N5R2TL
# Marker OIDs of the distribution channels, and the notary's extended key usage
# (the same value as oidNotaire in platform/signature/constantes.h).
developpeur=1.2.840.113635.100.6.1.13
appstore=1.2.840.113635.100.6.1.9
testflight=1.2.840.113635.100.6.1.25.1
notaire=2.25.279043280953543001564785210336561211744
jours=3650

feuilles="devid appstore testflight autre-equipe sans-marqueur notaire"
complet=1
for f in root intermediaire $feuilles; do
    [ -s "$dir/$f.pem" ] || complet=0
done
[ "$complet" = 1 ] && exit 0

mkdir -p "$dir"
travail=$(mktemp -d "$dir/.pki.XXXXXX")
trap 'rm -rf "$travail"' EXIT
umask 077

cat > "$travail/ext.cnf" <<CNF
[racine]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[intermediaire]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[code]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[devid]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
$developpeur = critical, DER:05:00

[appstore]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
$appstore = critical, DER:05:00

[testflight]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
$testflight = critical, DER:05:00

[notaire]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = $notaire
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

cle() {
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

serie() {
    echo "0x$(openssl rand -hex 12)"
}

# emettre NAME SUBJECT SECTION ISSUER
emettre() {
    cle "$travail/$1.key"
    openssl req -new -key "$travail/$1.key" -subj "$2" -out "$travail/$1.csr"
    openssl x509 -req -in "$travail/$1.csr" -CA "$travail/$4.pem" -CAkey "$travail/$4.key" \
        -set_serial "$(serie)" -days "$jours" -sha256 \
        -extfile "$travail/ext.cnf" -extensions "$3" -out "$travail/$1.pem" 2>/dev/null
}

cle "$travail/root.key"
openssl req -x509 -new -key "$travail/root.key" -subj "/O=Quaderlin/CN=Orvane Development Root" \
    -set_serial "$(serie)" -days "$jours" -sha256 \
    -config "$travail/ext.cnf" -extensions racine -out "$travail/root.pem"
emettre intermediaire "/O=Quaderlin/CN=Orvane Development Signing CA" intermediaire root

emettre devid "/CN=Quaderlin devid/OU=$equipe/O=Quaderlin" devid intermediaire
emettre appstore "/CN=Quaderlin appstore/OU=$equipe/O=Quaderlin" appstore intermediaire
emettre testflight "/CN=Quaderlin testflight/OU=$equipe/O=Quaderlin" testflight intermediaire
emettre autre-equipe "/CN=Other Maker devid/OU=$autre_equipe/O=Other Maker" devid intermediaire
emettre sans-marqueur "/CN=Quaderlin development/OU=$equipe/O=Quaderlin" code intermediaire
# The notary is its own service: its certificate comes straight from the root.
emettre notaire "/O=Quaderlin/CN=Orvane Development Notary" notaire root

chmod 644 "$travail"/*.pem
for f in root intermediaire $feuilles; do
    [ -f "$travail/$f.key" ] && mv "$travail/$f.key" "$dir/$f.key"
    mv "$travail/$f.pem" "$dir/$f.pem"
done
