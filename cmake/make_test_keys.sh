#!/usr/bin/env bash
# Makes throwaway test material: a CA, a server certificate for 127.0.0.1/localhost signed by it, a second
# unrelated CA, and RSA signing keys of 1024, 2048 and 3072 bits (plus a second 3072-bit key).
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
q() { "$@" >/dev/null 2>&1; }
for ca in ca other-ca; do
  q openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$ca.key" -out "$ca.pem" \
    -days 3650 -subj "/CN=Quillmar $ca (test only)" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign
done
for who in server other-server; do
  signer=ca; [ "$who" = other-server ] && signer=other-ca
  q openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$who.key" -out "$who.csr" \
    -subj "/CN=localhost"
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$who.ext"
  q openssl x509 -req -in "$who.csr" -CA "$signer.pem" -CAkey "$signer.key" -CAcreateserial -days 3650 \
    -extfile "$who.ext" -out "$who.pem"
  rm -f "$who.csr" "$who.ext"
done
for bits in 1024 2048 3072; do
  q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits -out signing-$bits.key
  openssl pkey -in signing-$bits.key -pubout 2>/dev/null | head -c -1 > signing-$bits.pub.pem
done
q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out other-3072.key
openssl pkey -in other-3072.key -pubout 2>/dev/null | head -c -1 > other-3072.pub.pem
touch done
