// The logins of this process's applications in the machine-wide count of a token's logins (see
// token_logins and login_record), for the exports of both token libraries. Callers hold the export
// lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "skf/frame/skf_types.h"

namespace skf {

class gm_sc_dev;
class gm_sc_app;

// The serial number of the device's token, read once per connection (empty when unreadable).
std::string token_serial(gm_sc_dev* dev);
// What the logins of an application are counted under: its token's serial and its id. Each
// application of a token is counted apart, so that its close ends its own login.
std::string login_key(gm_sc_dev* dev, gm_sc_app* app);

// A PIN verification of the application (`verify` answers an SKF result) with the process counted
// among the token's logins first, so that another process's last logout either sees this login or
// clears the token before the PIN is sent. A failure ends a count it took; SAR_FAIL when the
// process cannot be counted (nothing sent).
uint32_t counted_verification(gm_sc_dev* dev, gm_sc_app* app, const std::function<uint32_t()>& verify);

bool login_counted(gm_sc_dev* dev, gm_sc_app* app);

enum class login_end { ended, count_unread, card_busy };

// Ends the application's login (a close, a disconnect, a logout): `clear` runs when no other
// handle of the process on the application and no other trusted live process is counted on it. An
// application that never verified runs `clear` only when no process at all is counted on it. The
// card is held across the count and the clear. When the card stays held by another handle past the
// bound, the login still ends, `clear` does not run (its last logout leaves an owed_clear mark) and
// the answer is card_busy; count_unread: the count could not be read (the token was cleared).
login_end end_login(gm_sc_dev* dev, gm_sc_app* app, const std::function<void()>& clear);

// After an application's open: the clear that a last logout owes it (owed_clear), when no process
// is counted on it now.
void settle_owed_clear(gm_sc_dev* dev, gm_sc_app* app);

// The same for the application of a handle, under the export lock: a logout that sends the
// clearing command when the login is the token's last. SAR_OK, SAR_INVALIDHANDLEERR, SAR_FAIL
// when the count could not be read (the token was cleared), or SAR_TIMEOUTERR when the card stayed
// held by another handle.
uint32_t logout_application(HAPPLICATION application);
// Counts the application of a handle after a verification that ran without the export lock (a
// fingerprint): SAR_OK, SAR_INVALIDHANDLEERR, or SAR_FAIL when the process cannot be counted.
uint32_t count_application_login(HAPPLICATION application);
// Whether the application of a handle is counted as logged in.
bool application_login_counted(HAPPLICATION application);

}  // namespace skf
