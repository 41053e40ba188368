# A formatted token for the PKCS#11 library with keys on it: the BrioRSA application (OEM word
# duvudeva) with an RSA container and an SM2 container, each with a signature certificate.
label = Brio Test
serial = BT000042
oem_text = duvudeva
[application BrioRSA]
admin_pin = 12345678
user_pin = 123456
[container rsa_keys]
sign = rsa2048
exchange = rsa2048
sign_cert = yes
[container sm2_keys]
sign = sm2
exchange = sm2
sign_cert = yes
