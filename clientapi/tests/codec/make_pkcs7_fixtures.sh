#!/bin/sh
# Makes time-stamp and PKCS#7 fixtures with the openssl command line in the folder given.
set -e
cd "$1"
exec >fixtures.log 2>&1

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 \
    -subj "/C=CN/O=Qivo Test/CN=Test Root"
openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/C=CN/O=Qivo Test/CN=Test TSA"
printf 'extendedKeyUsage=critical,timeStamping\n' > tsa.ext
openssl x509 -req -in tsa.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out tsa.crt -days 30 -extfile tsa.ext
openssl x509 -in tsa.crt -outform DER -out tsa.der
openssl req -x509 -newkey rsa:2048 -nodes -keyout signer.key -out signer.crt -days 30 \
    -subj "/C=CN/O=Qivo Test/CN=Test Signer"
openssl x509 -in signer.crt -outform DER -out signer.der

cat > ts.cnf <<'CNF'
[ tsa ]
default_tsa = full

[ full ]
serial = ./tsaserial
crypto_device = builtin
signer_cert = ./tsa.crt
certs = ./ca.crt
signer_key = ./tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha512
accuracy = secs:1, millisecs:500, microsecs:100
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha1

[ bare ]
serial = ./tsaserial
crypto_device = builtin
signer_cert = ./tsa.crt
signer_key = ./tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha512
ordering = no
tsa_name = no
ess_cert_id_chain = no
CNF
echo 01 > tsaserial

printf 'hello time stamp' > data.txt
# Full TSTInfo: accuracy, ordering, nonce and tsa name; certificate requested.
openssl ts -query -data data.txt -sha256 -cert -out full.tsq
openssl ts -reply -config ts.cnf -section full -queryfile full.tsq -out full.tsr
openssl ts -reply -in full.tsr -token_out -out full.tst
# Bare TSTInfo ending after genTime, no certificate in the token.
openssl ts -query -data data.txt -sha1 -no_nonce -out bare.tsq
openssl ts -reply -config ts.cnf -section bare -queryfile bare.tsq -out bare.tsr
openssl ts -reply -in bare.tsr -token_out -out bare.tst

# PKCS#7 signed messages.
openssl cms -sign -binary -in data.txt -signer signer.crt -inkey signer.key -md sha256 -nodetach -noattr \
    -outform DER -out attached.p7
openssl cms -sign -binary -in data.txt -signer signer.crt -inkey signer.key -md sha1 -noattr \
    -outform DER -out detached.p7
openssl cms -sign -binary -in data.txt -signer signer.crt -inkey signer.key -md sha256 -nodetach \
    -certfile ca.crt -outform DER -out withattrs.p7
openssl cms -sign -binary -in data.txt -signer signer.crt -inkey signer.key -md sha512 -nodetach -noattr \
    -certfile ca.crt -outform DER -out twocerts.p7
openssl smime -sign -binary -in data.txt -signer signer.crt -inkey signer.key -md sha256 -nodetach \
    -outform DER -out smime.p7
openssl cms -sign -binary -in data.txt -signer signer.crt -inkey signer.key -md sha1 \
    -outform DER -out detachedattrs.p7
openssl cms -encrypt -binary -in data.txt -aes128 -outform DER -out enveloped.p7 signer.crt
echo done
