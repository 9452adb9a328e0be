#!/bin/sh
# A throwaway certificate authority and a server certificate for the site
# host and its "www." host, for the loopback HTTPS server of the tests only.
# usage: certificats.sh DIR SITE_HOST
set -eu
dir=${1:?usage: certificats.sh DIR SITE_HOST}
hote=${2:?usage: certificats.sh DIR SITE_HOST}
mkdir -p "$dir"
travail=$(mktemp -d "$dir/.tls.XXXXXX")
trap 'rm -rf "$travail"' EXIT
umask 077
openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
    -subj "/CN=Orvane Agent test CA" -keyout "$travail/ca.key" -out "$travail/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$hote" \
    -keyout "$travail/serveur.key" -out "$travail/serveur.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s,DNS:www.%s\nextendedKeyUsage=serverAuth\nbasicConstraints=critical,CA:FALSE\n' \
    "$hote" "$hote" > "$travail/ext.cnf"
openssl x509 -req -in "$travail/serveur.csr" -CA "$travail/ca.pem" -CAkey "$travail/ca.key" -CAcreateserial \
    -days 3650 -extfile "$travail/ext.cnf" -out "$travail/serveur.pem" 2>/dev/null
chmod 644 "$travail/ca.pem" "$travail/serveur.pem"
mv "$travail/ca.pem" "$travail/serveur.pem" "$travail/serveur.key" "$dir/"
