# A fingerprint token with an older firmware and a small buffer; verification waits twice, then matches.
label = Velka Finger
serial = VF0000000007
firmware = 1.8
buffer_size = 288
fingerprint = yes
enroll_steps = 3
finger_script = wait wait ok:1
session_slots = 4

[application FP_APP]
admin_pin = admin123
user_pin = user1234
user_retries = 5

[container fp_cont]
sign = sm2
sign_cert = yes
