# Two applications with a user PIN each: BrioRSA (OEM word duvudeva) and BrioTwo, each with an RSA
# container.
label = Brio Test
serial = BT000043
oem_text = duvudeva
[application BrioRSA]
admin_pin = 12345678
user_pin = 123456
[container rsa_keys]
sign = rsa2048
exchange = rsa2048
sign_cert = yes
[application BrioTwo]
admin_pin = 12345678
user_pin = 123456
[container two_keys]
sign = rsa2048
exchange = rsa2048
