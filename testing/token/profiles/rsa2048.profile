# A token with a 2048-bit RSA container, no OEM text, a user confirmation on interactive signing.
label = Velka RSA
serial = VR0000002048
firmware = 3.1
buffer_size = 2080
confirm_rounds = 2
list_chunk = 64

[application RSA_APP]
admin_pin = 88888888
user_pin = 11111111
user_retries = 8

[container rsa2048]
sign = rsa2048
exchange = rsa2048
sign_cert = yes
exchange_cert = yes
