# A token as issued: one application with an SM2 and an RSA container, certificates included.
label = Velka Sim
serial = VB0000000001
manufacturer = Runmoor
issuer = Runmoor
firmware = 2.5
hardware = 1.0
buffer_size = 1056
oem_text = duvudeva
dev_auth_key = 1234567812345678
dev_auth_retries = 10

[application DEFAULT_APP]
admin_pin = 12345678
user_pin = 123456
admin_retries = 10
user_retries = 6
create_file_rights = 0x10

[file app.ini]
size = 128
read = 0xFF
write = 0x10
content = mode=1

[container sm2_cont]
sign = sm2
exchange = sm2
sign_cert = yes
exchange_cert = yes

[container rsa_cont]
sign = rsa1024
exchange = rsa1024
sign_cert = yes
