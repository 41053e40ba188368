#!/bin/bash
# Real consumers of the module through pcscd and a simulated token (run inside pcscd_harness with a
# BrioRSA token, user PIN 123456): pkcs11-tool's mechanism list, self test, key-pair generation,
# signatures and decryption checked with openssl, and the OpenSSL pkcs11 engine.
#   consumers.sh MODULE WORKDIR
set -u
module=$1
work=$2
mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tool() { pkcs11-tool --module "$module" "$@" 2>&1; }

[ "$(tool -M | grep -c 'keySize=')" = 47 ] || fail "pkcs11-tool -M does not list 47 mechanisms"
tool -M | grep -q 'RSA-PKCS, keySize={1024,2048}, hw, encrypt, decrypt, sign, verify, wrap, unwrap' ||
  fail "RSA-PKCS row"
id=$(tool --login --pin 123456 --keypairgen --key-type rsa:2048 | awk '/ID:/ {print $2; exit}')
[ -n "$id" ] || fail "key-pair generation"
tool --test --login --pin 123456 > self_test.log
grep -q "No errors" self_test.log || fail "pkcs11-tool --test: $(cat self_test.log)"
# The logged-in self test finds the key pair and runs its private-key tests, not a skip.
! grep -qi "no private key found" self_test.log || fail "pkcs11-tool --test found no private key"
# Lines of a self-test section: from its heading to the next line that starts in the first column.
section() { awk -v head="$1" 'index($0, head) == 1 { on = 1; next } /^[^ ]/ { on = 0 } on' self_test.log; }
ran() {
  local head=$1 lines
  shift
  lines=$(section "$head")
  for m in "$@"; do
    grep -Eq "^ +$m: OK\$" <<<"$lines" || fail "pkcs11-tool --test, $head: $m not OK"
  done
}
section "Signatures" | grep -q "all 4 signature functions seem to work" || fail "pkcs11-tool --test signature functions"
ran "Signatures" RSA-X-509 RSA-PKCS SHA1-RSA-PKCS MD5-RSA-PKCS SHA256-RSA-PKCS
ran "Verify" RSA-X-509 RSA-PKCS SHA1-RSA-PKCS MD5-RSA-PKCS
ran "Decryption" RSA-PKCS RSA-X-509
tool --read-object --type pubkey --id "$id" -o pub.der >/dev/null || fail "public key export"
openssl rsa -pubin -inform DER -in pub.der -out pub.pem 2>/dev/null || fail "public key to PEM"
echo "message signed on the token" > msg
for m in RSA-PKCS SHA1-RSA-PKCS SHA256-RSA-PKCS; do
  tool --login --pin 123456 --sign -m $m --id "$id" -i msg -o "sig.$m" >/dev/null || fail "sign $m"
done
openssl dgst -sha1 -verify pub.pem -signature sig.SHA1-RSA-PKCS msg >/dev/null || fail "SHA1-RSA-PKCS verify"
openssl dgst -sha256 -verify pub.pem -signature sig.SHA256-RSA-PKCS msg >/dev/null || fail "SHA256-RSA-PKCS verify"
[ "$(openssl pkeyutl -verifyrecover -pubin -inkey pub.pem -in sig.RSA-PKCS)" = "$(cat msg)" ] ||
  fail "RSA-PKCS signature"
openssl pkeyutl -encrypt -pubin -inkey pub.pem -in msg -out msg.enc || fail "openssl encrypt"
tool --login --pin 123456 --decrypt -m RSA-PKCS --id "$id" -i msg.enc -o msg.dec >/dev/null
cmp -s msg msg.dec || fail "RSA-PKCS decrypt of what openssl encrypted"

# The OpenSSL pkcs11 engine with a private configuration.
engine=$(find /usr/lib -name pkcs11.so -path '*engines-3*' 2>/dev/null | head -1)
if [ -z "$engine" ]; then
  fail "libengine-pkcs11-openssl is not installed"
else
  cat > openssl.cnf <<CNF
openssl_conf = conf
[conf]
engines = engines
[engines]
pkcs11 = pkcs11
[pkcs11]
engine_id = pkcs11
dynamic_path = $engine
MODULE_PATH = $module
PIN = 123456
init = 0
CNF
  uri="pkcs11:id=%$(echo "$id" | sed 's/../&%/g; s/%$//');type=private"
  OPENSSL_CONF=$PWD/openssl.cnf openssl req -new -x509 -engine pkcs11 -keyform engine -key "$uri" \
    -subj "/CN=engine test" -days 2 -out engine.crt >engine.log 2>&1 || fail "engine req -x509: $(cat engine.log)"
  openssl verify -CAfile engine.crt engine.crt >/dev/null 2>&1 || fail "openssl verify of the engine's certificate"
  OPENSSL_CONF=$PWD/openssl.cnf openssl pkeyutl -decrypt -engine pkcs11 -keyform engine -inkey "$uri" \
    -in msg.enc -out msg.engine >engine2.log 2>&1 || fail "engine decrypt: $(cat engine2.log)"
  cmp -s msg msg.engine || fail "engine decrypt result"
fi
[ $failures = 0 ] && echo ok
exit $((failures > 0))
