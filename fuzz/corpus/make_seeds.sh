#!/usr/bin/env bash
# Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/: DER, PKCS#7 and time-stamp
# seeds from the openssl command line, replies in the forms the token and the servers send.
# Run again after changing a target's input layout: fuzz/corpus/make_seeds.sh [BUILD_DIR]
# With the fuzz build folder given, the token reply-path seed is recorded from the simulated token
# by its record_token_seed program. With VERSION_MODULES naming a build folder that holds the built
# modules (e.g. build-plain), their version resources become version-resource seeds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
profiles=$(cd "$here/../../testing/token/profiles" && pwd)
recorder=${1:+$1/fuzz/record_token_seed}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
exec 3>&2 2>openssl.log

seed() {  # seed TARGET NAME: stdin to the seed file
  mkdir -p "$here/$1"
  cat >"$here/$1/$2"
}

# ---- Token replies: response data then SW1 SW2.
printf '\x90\x00' | seed apdu_reply sw_ok
printf '\x6a\x82' | seed apdu_reply sw_not_found
printf '\x63\xc3' | seed apdu_reply sw_pin_retries
printf '\x01\x02\x03\x04\x05\x06\x07\x08\x90\x00' | seed apdu_reply random_8
{ head -c 198 /dev/zero; printf '\x01\x02'; head -c 24 /dev/zero; printf '\x08\x00\x00\x01\x00\x02'; head -c 58 /dev/zero
  printf '\x90\x00'; } | seed apdu_reply device_info
{ printf '\x00\x00\x00\x00\x04'; head -c 96 /dev/urandom; printf '\x00\x00\x00\x10'; head -c 16 /dev/urandom
  printf '\x90\x00'; } | seed apdu_reply sm2_cipher
{ printf '\x00\x00\x00\x00\x04'; head -c 96 /dev/urandom; printf '\xff\xff\xff\xff\x90\x00'; } | seed apdu_reply sm2_cipher_overlong

# ---- Keys and certificates read from the token.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem
openssl rsa -in rsa.pem -outform DER -traditional -out rsa1024.pkcs1.der
openssl pkcs8 -topk8 -nocrypt -in rsa.pem -outform DER -out rsa1024.pkcs8.der
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -outform DER -out rsa512.pkcs8.der
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem
openssl pkcs8 -topk8 -nocrypt -in ec.pem -outform DER -out ec.pkcs8.der
openssl genpkey -algorithm SM2 -out sm2.pem
for f in rsa1024.pkcs1.der rsa1024.pkcs8.der rsa512.pkcs8.der ec.pkcs8.der; do seed skf_rsa_key "$f" <"$f"; done

openssl req -x509 -new -key rsa.pem -sha256 -days 30 -subj "/C=CN/O=Token Test/CN=RSA Signer" -outform DER -out rsa.crt.der
openssl req -x509 -new -key ec.pem -sha256 -days 30 -subj "/C=CN/O=Token Test/CN=EC Signer" -outform DER -out ec.crt.der
openssl req -x509 -new -key sm2.pem -sm3 -days 30 -subj "/C=CN/O=Token Test/CN=SM2 Signer" -outform DER -out sm2.crt.der
openssl pkey -in sm2.pem -pubout -outform DER -out sm2.spki.der
for f in rsa.crt.der ec.crt.der sm2.crt.der sm2.spki.der; do seed skf_certificate "$f" <"$f"; done
for f in rsa.crt.der ec.crt.der sm2.crt.der; do seed pkcs11_certificate_attributes "$f" <"$f"; done

# ---- Certificates handed to the certificate wrapper: DER, Base64, PKCS #7 bundle, PFX ("1234").
seed certificate_import rsa.crt.der <rsa.crt.der
seed certificate_import sm2.crt.der <sm2.crt.der
openssl x509 -in rsa.crt.der -inform DER -out rsa.crt.pem
grep -v -- '-----' rsa.crt.pem | seed certificate_import rsa.crt.b64
openssl crl2pkcs7 -nocrl -certfile rsa.crt.pem -outform DER -out bundle.p7b
seed certificate_import bundle.p7b <bundle.p7b
openssl pkcs12 -export -in rsa.crt.pem -inkey rsa.pem -passout pass:1234 -iter 1 -maciter -out modern.pfx
seed certificate_import modern.pfx <modern.pfx
if openssl pkcs12 -export -legacy -in rsa.crt.pem -inkey rsa.pem -passout pass:1234 -out legacy.pfx; then
  seed certificate_import legacy.pfx <legacy.pfx
fi

# ---- PKCS#7 signed messages and time stamps from the server.
printf 'hello time stamp' >data.txt
openssl cms -sign -binary -in data.txt -signer rsa.crt.pem -inkey rsa.pem -md sha256 -nodetach -noattr -outform DER -out attached.p7
openssl cms -sign -binary -in data.txt -signer rsa.crt.pem -inkey rsa.pem -md sha1 -noattr -outform DER -out detached.p7
openssl cms -sign -binary -in data.txt -signer rsa.crt.pem -inkey rsa.pem -md sha256 -nodetach -outform DER -out withattrs.p7
for f in attached.p7 detached.p7 withattrs.p7; do seed der_pkcs7 "$f" <"$f"; done

printf 'extendedKeyUsage=critical,timeStamping\n' >tsa.ext
openssl req -new -key rsa.pem -subj "/C=CN/O=Token Test/CN=Test TSA" -out tsa.csr
openssl x509 -req -in tsa.csr -signkey rsa.pem -days 30 -extfile tsa.ext -out tsa.crt
cat >ts.cnf <<'CNF'
[ tsa ]
default_tsa = full
[ full ]
serial = ./tsaserial
crypto_device = builtin
signer_cert = ./tsa.crt
signer_key = ./rsa.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256
accuracy = secs:1, millisecs:500
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha1
CNF
echo 01 >tsaserial
openssl ts -query -data data.txt -sha256 -cert -out full.tsq
openssl ts -reply -config ts.cnf -section full -queryfile full.tsq -out full.tsr
openssl ts -reply -in full.tsr -token_out -out full.tst
openssl ts -query -data data.txt -sha1 -no_nonce -out bare.tsq
openssl ts -reply -config ts.cnf -section full -queryfile bare.tsq -out bare.tsr
for f in full.tsr full.tst bare.tsr; do seed timestamp "$f" <"$f"; done
seed der_pkcs7 full.tst <full.tst

# ---- Base64 texts and TLV headers.
printf 'QUJD' | seed base64_tlv plain
printf 'SGVsbG8gd29ybGQ=\r\nSGk=' | seed base64_tlv lines_padding
printf 'QQ==QUI=' | seed base64_tlv padding_inside
printf '\x30\x82\x01\x00\x02\x01\x01' | seed base64_tlv der_header
head -c 96 full.tst | seed base64_tlv der_token_start
openssl base64 -in detached.p7 | head -c 400 | seed base64_tlv pem_body

# ---- Signing-server replies: request type byte, switch byte, then the whole HTTP reply.
svc() { printf '%b' "$3" | { printf "$2"; cat; } | seed svc_reply "$1"; }
svc sign_p7 '\x01\x00' 'HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n<DSignContext><Response status="true"><DSignData type="p7">UDdTSUc=</DSignData><DTsaSid>SID1</DTsaSid><DSCertInfo><Item name="subjectdn">CN=A</Item><ITEM NAME="ISSUERDN">CN=CA</ITEM><Item name="serialnumber">0102</Item><Item name="version">3</Item><Item name="certdigest">DG</Item></DSCertInfo><Item name="dscert"/>MIIC</Item><Item name="digestdata">HASH</Item><TSACertInfo><Item name="signedtime">20260101</Item></TSACertInfo></Response></DSignContext>'
svc tsa '\x05\x00' 'HTTP/1.1 200 OK\r\n\r\n<R status="true"><DTsaData>TOKEN</DTsaData><DTsaSid>SID1</DTsaSid></R>'
svc verify_file '\x05\x01' 'HTTP/1.1 200 OK\r\n\r\n<R status="true"><PlainData>X</PlainData><Item name="plaindata" fileName="doc.txt">UExBSU4=</Item><Item name="digestdata">DIG</Item><Item name="signedTime">T1</Item></R>'
svc exception '\x00\x00' 'HTTP/1.1 200 OK\r\n\r\n<Exception status="false" errcode="42" errdesc="x"/>'
svc status_false '\x00\x00' 'HTTP/1.1 200 OK\r\n\r\n<Response status="false" errcode="1A2B"/>'
svc server_error '\x00\x00' 'HTTP/1.1 500 Internal Server Error\r\n\r\n<Response status="true"/>'
svc ctl '\x0d\x00' 'HTTP/1.1 200 OK\r\n\r\n<R status="true"><ctlContent a="1">LIST</ctlContent><ctlAltNames>A|B</ctlAltNames><CipherText>Q1Q=</CipherText><PlainText>UFQ=</PlainText></R>'

biz() { printf '%b' "$3" | { printf "$2"; cat; } | seed biz_reply "$1"; }
biz sign_fields '\x07\x00' 'HTTP/1.1 200 OK\r\nerrorcode: 0\r\ndn: CN=Lower\r\nISSDN: CN=CA\r\nSN: 0A\r\nVERSION: 3\r\nNOTBEFORE: 2026\r\nDSCERT: MIIC\r\nSIGNEDDATE: 20261214\r\nSIGNEDDATEMS: 123\r\nPLAIN: pl\r\nTEMPFILENAME: tmp1\r\nContent-Length: 6\r\n\r\nRESULT'
biz error_message '\x00\xf0' 'HTTP/1.1 200 OK\r\nerrorcode: 3A01\r\nerrormsg: 5a+G6ZKl6ZSZ\r\n\r\n'
biz long_message '\x00\x10' "HTTP/1.1 200 OK\r\nerrormsg: $(head -c 300 /dev/zero | tr '\0' 'Q')\r\n\r\n"
biz no_length '\x00\x00' 'HTTP/1.1 200 OK\r\n\r\nBODY'
biz length_beyond '\x00\x00' 'HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\nBODY'
biz verify '\x01\x01' 'HTTP/1.1 200 OK\r\nDN: CN=V\r\nSIGNEDDATE: D\r\nContent-Length: 2\r\n\r\nOK'
biz p10 '\x00\x00' 'HTTP/1.1 200 OK\r\nDN: \r\nP10INFOBASE64: QUJD\r\n\r\n'
biz status_404 '\x00\x00' 'HTTP/1.1 404 Not Found\r\nerrorcode: 1\r\n\r\n'

# ---- Configuration files: control byte (buffer size, write-back switch), then the file.
ini() { printf '%b' "$3" | { printf "$2"; cat; } | seed profile_ini "$1"; }
ini server_info '\x3f' '[ServerInfo]\r\nServerIP=127.0.0.1\r\nServerPort=8000\r\nTimeOut=30\r\n; comment\r\n[Log]\r\nLevel=0x10\r\nPath="C:\\\\logs"\r\n'
ini small_buffer '\x83' '[A]\nkey=a long value that does not fit\nempty=\n[B]\nx = 1 \n'
ini odd_lines '\x05' 'no section line\n[unterminated\nk=v\n[]\n=value\n[S]\nk\nk=dup\nK=second\n'
ini gbk '\x10' '[\xb2\xe2\xca\xd4]\r\n\xc3\xfb\xb3\xc6=\xd6\xb5\r\n'
{ printf '\x20\xff\xfe'; printf '[\0W\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0'; } | seed profile_ini utf16
{ printf '\xa0\xff\xfe'; printf '[\0W\0]\0\n\0k\0'; } | seed profile_ini utf16_odd

# ---- Kernel uevents: "<action>@<devpath>", then KEY=value, each ended by a zero byte.
uevent() { printf '%b' "$2" | seed uevent "$1"; }
uevent usb_add 'add@/devices/pci0000:00/0000:00:14.0/usb1/1-2\0ACTION=add\0DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0PRODUCT=55c/e618/100\0SEQNUM=1001\0'
uevent hidraw_remove 'remove@/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:055C:E618.0001/hidraw/hidraw3\0ACTION=remove\0SUBSYSTEM=hidraw\0DEVNAME=hidraw3\0SEQNUM=1002\0'
uevent sg_add 'add@/devices/pci0000:00/usb1/1-3/1-3:1.0/host6/target6:0:0/6:0:0:0/scsi_generic/sg0\0ACTION=add\0SUBSYSTEM=scsi_generic\0DEVNAME=sg0\0SEQNUM=1003\0'
uevent block_media 'change@/devices/pci0000:00/usb1/1-3/1-3:1.0/host6/target6:0:0/6:0:0:0/block/sr0\0ACTION=change\0SUBSYSTEM=block\0DEVTYPE=disk\0DISK_MEDIA_CHANGE=1\0SEQNUM=1004\0'

# ---- Registry hive files.
hive() { printf '%b' "$2" | seed registry_hive "$1"; }
hive classes 'tokensuite-registry-hive 1\nK\nV @ 1 -\nK Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}\nV @ 1 5300690067006e0000000000\nK Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32\nV ThreadingModel 1 41007000610072007400000000\nV Size 4 10000000\n'
hive escapes 'tokensuite-registry-hive 1\r\nK a%20b\\%25c\r\nV na%40me 3 00ff\r\nV %e4%b8%ad 2 -\r\n\r\n'
hive empty 'tokensuite-registry-hive 1\n'

# ---- Transport: switch byte (1: the server keeps the line open), then what the server sends.
tr() { printf '%b' "$3" | { printf "$2"; cat; } | seed transport_reply "$1"; }
tr content_length '\x00' 'HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nRESULT'
tr content_length_open '\x01' 'HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nRESULT'
tr closing_tag_open '\x01' 'HTTP/1.1 200 OK\r\n\r\n<DSignContext><Response status="true"><DSignData>UDdTSUc=</DSignData></Response></DSignContext>'
tr bare_lf '\x00' 'HTTP/1.1 200 OK\nContent-Length: 4\n\nBODY'
tr length_beyond_open '\x01' 'HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\nSHORT'
tr error_headers '\x00' 'HTTP/1.1 200 OK\r\nerrorcode: 3A01\r\nerrormsg: 5a+G6ZKl6ZSZ\r\nContent-Length: 0\r\n\r\n'

# ---- The signing module's web-service replies: the seal service's decrypted reply, and the stamp
# service's (switch byte: even the token reply, odd the conversion reply). Zero and control bytes in
# texts, and nesting past the JSON reader's limit.
repeat() { local i; for ((i = 0; i < $1; i++)); do printf '%s' "$2"; done; }
seal() { printf '%b' "$2" | seed seal_reply "$1"; }
seal seals '{"code":200,"msg":"ok","data":[{"sealBase64":"QUJD","size":1024,"width":"40","height":"41","sealName":"x"}]}'
seal empty '{"code":200,"data":[]}'
seal refused '{"code":3,"msg":"none"}'
seal zero_byte '{"code":200,"msg":"ok","data":[{"sealBase64":"A\\u0000B","size":"1"}]}'
seal raw_zero_byte '{"code":200,"msg":"ok","data":[{"sealBase64":"A\0B","sealName":"\0"}]}'
seal control_bytes '{"code":200,"msg":"bad\\u0001ctl\\u001f","data":[{"sealName":"\\u0007\\u000b","width":"\x01\x1f"}]}'
seal refused_control '{"code":3,"msg":"\\u0000\\u0002 none"}'
{ printf '{"code":200,"data":'; repeat 1100 '['; repeat 1100 ']'; printf '}'; } | seed seal_reply deep_nesting
{ printf '{"code":200,"data":[{"sealBase64":'; repeat 1100 '{"a":'; printf '1'; repeat 1100 '}'; printf '}]}'; } |
  seed seal_reply deep_member
stamp() { printf '%b' "$3" | { printf "$2"; cat; } | seed stamp_reply "$1"; }
stamp token '\x00' '{"status":"0","message":"ok","data":{"accessToken":"TOK"}}'
stamp token_refused '\x00' '{"status":"1","message":"denied"}'
stamp token_zero_byte '\x00' '{"status":"0","data":{"accessToken":"T\\u0000K\\u0001"}}'
stamp token_raw_control '\x00' '{"status":"0","data":{"accessToken":"T\x01\x1f\0K"}}'
{ printf '\x00{"status":"0","data":'; repeat 1100 '['; repeat 1100 ']'; printf '}'; } | seed stamp_reply token_deep_nesting
stamp image '\x01' '{"status":"0","message":"ok","data":{"imageBase64":"SU1H"}}'
stamp image_control '\x01' '{"status":"0","data":{"imageBase64":"S\\u0000U\\u001b"}}'
stamp refused_control '\x01' '{"status":"12","message":"big\\u0001\\u0000tail"}'
stamp initialising '\x01' '{"status":"-536870899","message":"wait"}'
{ printf '\x01{"status":"0","data":'; repeat 1100 '{"a":'; printf '1'; repeat 1100 '}'; printf '}'; } |
  seed stamp_reply image_deep_nesting

# ---- Version resources: DLLs from the resource compiler and linker, the version resources of the
# built modules as a small ELF file (section .version_resource) and as a DLL, and a damaged tree whose
# root block claims more than the resource holds, in both forms.
dll() {  # dll NAME: the DLL of the resource script NAME.rc
  x86_64-w64-mingw32-windres --preprocessor=cpp "$1.rc" -O coff -o "$1.o"
  x86_64-w64-mingw32-ld --dll -e 0 -s -o "$1.dll" "$1.o"
  seed version_resource "pe_$1" <"$1.dll"
}
tree() {  # tree NAME: NAME.bin as the version resource of a DLL and of an ELF file
  printf '1 16 "%s.bin"\n' "$1" >"$1.rc"
  dll "$1"
  objcopy -I binary -O elf64-x86-64 --rename-section .data=.version_resource --strip-all "$1.bin" "$1.elf"
  seed version_resource "elf_$1" <"$1.elf"
}
cat >windres.rc <<'RC'
1 VERSIONINFO
FILEVERSION 1,2,3,4
PRODUCTVERSION 1,2,3,4
BEGIN
BLOCK "StringFileInfo"
BEGIN
BLOCK "080404b0"
BEGIN
VALUE "FileVersion", "1.2.3.4"
VALUE "Comments", ""
END
END
BLOCK "VarFileInfo"
BEGIN
VALUE "Translation", 0x804, 1200
END
END
RC
dll windres
{ printf '\xff\x0f\x34\x00\x00\x00V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O\0\0\0\0\0\xbd\x04\xef\xfe'
  head -c 48 /dev/zero; } >root_too_long.bin
tree root_too_long
for module in QivoCertActiveX SignBenchCom; do
  file=$(find "${VERSION_MODULES:-/nonexistent}" -name "lib$module.so" 2>/dev/null | head -n 1)
  [[ -n $file ]] || continue
  objcopy -O binary --only-section=.version_resource "$file" "$module.bin"
  tree "$module"
done

# ---- Token reply path: the replies of the simulated token to the targets' scenarios.
if [[ -n $recorder ]]; then
  mkdir -p "$here/token_commands" root
  TOKENSUITE_ROOT=$tmp/root "$recorder" "$profiles/basic.profile" "$here/token_commands/basic_session" >&3
  mkdir -p "$here/token_device"
  TOKENSUITE_ROOT=$tmp/root "$recorder" "$profiles/basic.profile" "$here/token_device/basic_session" device >&3
  mkdir -p "$here/token_exports"
  TOKENSUITE_ROOT=$tmp/root "$recorder" "$profiles/basic.profile" "$here/token_exports/basic_session" exports >&3
fi

exec 2>&3
echo "seeds written to $here"
