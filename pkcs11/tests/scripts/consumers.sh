#!/bin/bash
# Real consumers of the module through pcscd and a simulated token (run inside pcscd_harness with a
# BrioRSA token holding the containers rsa_keys and sm2_keys, user PIN 123456): pkcs11-tool's
# mechanism list, listing, self test, key-pair generation, signatures and decryption checked with
# openssl, p11tool, p11-kit's proxy and the OpenSSL pkcs11 engine.
#   consumers.sh MODULE WORKDIR
# The tools carry no sanitizer runtime: in a sanitizer build (PKCS11_PLAIN_MODULE, the module's path
# inside a build folder) they load the plain build's module, from SUITE_PLAIN_BUILD_DIR (the test
# command sets it), else build-plain beside the sources.
set -u
module=$1
work=$2
if [ -n "${PKCS11_PLAIN_MODULE:-}" ]; then
  module=${SUITE_PLAIN_BUILD_DIR:-$SUITE_SOURCE_DIR/build-plain}/$PKCS11_PLAIN_MODULE
  [ -f "$module" ] || { echo "FAIL: no plain build's module $module (build one, or name it in SUITE_PLAIN_BUILD_DIR)"; exit 1; }
fi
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
# A failed case shows what the tool printed: the module's answer, or a sanitizer report.
for m in RSA-PKCS SHA1-RSA-PKCS SHA256-RSA-PKCS; do
  tool --login --pin 123456 --sign -m $m --id "$id" -i msg -o "sig.$m" > "sign.$m.log" || fail "sign $m: $(cat "sign.$m.log")"
done
openssl dgst -sha1 -verify pub.pem -signature sig.SHA1-RSA-PKCS msg > verify.sha1.log 2>&1 ||
  fail "SHA1-RSA-PKCS verify: $(cat verify.sha1.log)"
openssl dgst -sha256 -verify pub.pem -signature sig.SHA256-RSA-PKCS msg > verify.sha256.log 2>&1 ||
  fail "SHA256-RSA-PKCS verify: $(cat verify.sha256.log)"
[ "$(openssl pkeyutl -verifyrecover -pubin -inkey pub.pem -in sig.RSA-PKCS)" = "$(cat msg)" ] ||
  fail "RSA-PKCS signature"
openssl pkeyutl -encrypt -pubin -inkey pub.pem -in msg -out msg.enc || fail "openssl encrypt"
tool --login --pin 123456 --decrypt -m RSA-PKCS --id "$id" -i msg.enc -o msg.dec >/dev/null
cmp -s msg msg.dec || fail "RSA-PKCS decrypt of what openssl encrypted"

# The containers' keys and certificates, RSA and SM2, as pkcs11-tool lists them.
tool --login --pin 123456 -O > objects.log
for text in "Private Key Object; RSA" "label:      rsa_keys" "label:      sm2_keys" "label:      sm2_keys sign" \
            "ID:         736d325f6b6579730053"; do
  grep -q "$text" objects.log || fail "pkcs11-tool -O lists no '$text': $(cat objects.log)"
done
# A signature by the container's RSA key verifies on the token; a changed message does not.
rsa_id=7273615f6b6579730053
tool --login --pin 123456 --sign -m SHA256-RSA-PKCS --id $rsa_id -i msg -o sig.container >/dev/null ||
  fail "sign with the container's key"
tool --verify -m SHA256-RSA-PKCS --id $rsa_id -i msg --signature-file sig.container | grep -q "Signature is valid" ||
  fail "pkcs11-tool --verify of the container's signature"
echo "another message" > msg.changed
tool --verify -m SHA256-RSA-PKCS --id $rsa_id -i msg.changed --signature-file sig.container > verify.log
grep -q "Invalid signature" verify.log || fail "pkcs11-tool --verify of a changed message: $(cat verify.log)"

# p11tool (GnuTLS through p11-kit): each RSA private key signs, and its public key is found in the
# token to verify against. GnuTLS has no SM2 (the vendor key type): it refuses those keys.
p11() { p11tool --provider "$module" --login --set-pin 123456 "$@" 2>&1; }
p11 --list-privkeys > p11tool.log || fail "p11tool --list-privkeys: $(cat p11tool.log)"
rsa_urls=$(awk '/URL:/ {url = $2} /Type: Private key \(RSA/ {print url}' p11tool.log)
[ "$(wc -w <<<"$rsa_urls")" -ge 3 ] || fail "p11tool lists fewer than 3 RSA private keys: $(cat p11tool.log)"
for url in $rsa_urls; do
  p11 --test-sign "$url" > test_sign.log &&
    grep -q "Verifying against public key in the token... ok" test_sign.log || fail "p11tool --test-sign $url: $(cat test_sign.log)"
done
sm2_url=$(awk '/URL:/ && /sm2_keys/ {print $2; exit}' p11tool.log)
[ -n "$sm2_url" ] || fail "p11tool lists no SM2 private key"
p11 --test-sign "$sm2_url" > sm2_sign.log
grep -q "Cannot import private key" sm2_sign.log || fail "p11tool on an SM2 key: $(cat sm2_sign.log)"

# p11-kit's proxy, as a user whose module file names the module (p11-kit reads no user module
# files for root).
mkdir -p home/.config/pkcs11/modules
echo "module: $module" > home/.config/pkcs11/modules/brio_pcsc_pkcs11.module
chmod -R a+rwX "$PWD" "${TOKENSUITE_ROOT:-$PWD}"
as_nobody() {
  if [ "$(id -u)" = 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$PWD/home" "$@"
  else
    env HOME="$PWD/home" "$@"
  fi
}
as_nobody pkcs11-tool --module /usr/lib/x86_64-linux-gnu/p11-kit-proxy.so -O > proxy.log 2>&1
grep -q "label:      rsa_keys" proxy.log && grep -q "label:      sm2_keys sign" proxy.log ||
  fail "pkcs11-tool through p11-kit's proxy: $(cat proxy.log)"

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
  engine_req() {
    OPENSSL_CONF=$PWD/openssl.cnf openssl req -new -x509 -engine pkcs11 -keyform engine -key "$uri" \
      -subj "/CN=engine test" -days 2 -out engine.crt >engine.log 2>&1
  }
  # Debian 12's engine ends its whole key walk at the first key of a type it does not know (the
  # SM2 keys' vendor type), so with them on the token it finds no RSA key either. It fails as a
  # failure, not a crash: the module answers the engine's clean-up at exit.
  engine_req
  rc=$?
  [ $rc = 1 ] || fail "engine with SM2 keys on the token: status $rc, not 1: $(cat engine.log)"
  # Without the SM2 container the engine finds the RSA key.
  for sm2_id in 736d325f6b6579730053 736d325f6b65797300; do
    for type in cert pubkey privkey; do
      tool --login --pin 123456 --delete-object --type $type --id $sm2_id >/dev/null
    done
  done
  ! tool --login --pin 123456 -O | grep -q sm2_keys || fail "the SM2 container's objects stay"
  engine_req || fail "engine req -x509: $(cat engine.log)"
  openssl verify -CAfile engine.crt engine.crt >/dev/null 2>&1 || fail "openssl verify of the engine's certificate"
  OPENSSL_CONF=$PWD/openssl.cnf openssl pkeyutl -decrypt -engine pkcs11 -keyform engine -inkey "$uri" \
    -in msg.enc -out msg.engine >engine2.log 2>&1 || fail "engine decrypt: $(cat engine2.log)"
  cmp -s msg msg.engine || fail "engine decrypt result"
fi
[ $failures = 0 ] && echo ok
exit $((failures > 0))
