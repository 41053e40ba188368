# A formatted token as the PKCS#11 library expects it: the BrioRSA application, OEM word duvudeva.
label = Brio Test
serial = BT000042
oem_text = duvudeva
[application BrioRSA]
admin_pin = 12345678
user_pin = 123456
