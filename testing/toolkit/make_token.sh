#!/bin/sh
# Writes the fake toolkit's token into FOLDER with the openssl command line: a test CA, an RSA signing
# and an RSA encryption certificate with their keys, an SM2 signing certificate (listed only) and the
# PIN. Usage: make_token.sh FOLDER [PIN]
set -eu
dir=$1
pin=${2:-123456}
mkdir -p "$dir"
cd "$dir"
quiet() { "$@" >/dev/null 2>&1; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -utf8 -keyout ca_key.pem -out ca.pem -days 3650 \
  -subj "/C=CN/O=Toolkit Test/CN=Toolkit Test CA"
issue() {  # name subject public-key-to-put-in-or-empty serial
  quiet openssl req -new -newkey rsa:2048 -nodes -utf8 -keyout "$1_key.pem" -out "$1.csr" -subj "$2"
  if [ -n "$3" ]; then force="-force_pubkey $3"; else force=""; fi
  # shellcheck disable=SC2086
  quiet openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca_key.pem -set_serial "$4" -days 825 \
    -out "$1_cert.pem" $force
  rm -f "$1.csr"
}
issue sc "/C=CN/O=Toolkit Test/CN=签名用户" "" 4097
issue ec "/C=CN/O=Toolkit Test/CN=加密用户" "" 4098
quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out sm2_private.pem
quiet openssl pkey -in sm2_private.pem -pubout -out sm2_public.pem
issue sm2 "/C=CN/O=Toolkit Test/CN=SM2 User" sm2_public.pem 4099
rm -f sm2_key.pem sm2_private.pem sm2_public.pem ca_key.pem
printf '%s\n' "$pin" > pin.txt
