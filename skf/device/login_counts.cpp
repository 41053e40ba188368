/*
 * Counts logins under a key of token serial and application id, and decides with that count when
 * the card's secure state is cleared. A verification is counted before the PIN goes out; the end
 * of a login holds the card first and then releases the count. A clear that a busy card prevents
 * is marked in owed_clear and caught up by settle_owed_clear. The functions that take a handle get
 * the export lock and look the application up before they use the same steps.
 */
#include "skf/device/login_counts.h"

#include <cstdio>
#include <cstring>

#include "skf/commands/cmd_app_file.h"
#include "skf/commands/cmd_dev_pin.h"
#include "skf/device/card_hold.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/owed_clear.h"
#include "skf/objects/gm_sc_dev_list.h"
#include "skf/objects/token_logins.h"

namespace skf {
namespace {

gm_sc_app* find_application(HAPPLICATION handle, gm_sc_dev** dev) {
    return gm_sc_dev_list::instance().find_application(handle_value(handle), dev);
}

// Runs f(dev, app) under the export lock for a known application handle.
template <class F>
uint32_t with_application(HAPPLICATION application, F f) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = find_application(application, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    return f(dev, app);
}

}  // namespace

std::string token_serial(gm_sc_dev* dev) {
    // A failed read leaves the serial empty, so the next call asks the card again.
    if (dev->serial[0] == '\0') {
        uint8_t record[kDevInfoSize] = {};
        if (cmd_GetDevInfo(dev->transport, record, kDevInfoSize) == 0) dev->apply_serial(record);
    }
    return std::string(dev->serial, strnlen(dev->serial, sizeof(dev->serial)));
}

std::string login_key(gm_sc_dev* dev, gm_sc_app* app) {
    char id[16];
    // Eight hex digits at least: app_id 0x1A gives "/0000001a", which with its final zero takes 10
    // of the 16 bytes.
    std::snprintf(id, sizeof(id), "/%08x", static_cast<unsigned>(app->app_id));
    return token_serial(dev) + id;
}

uint32_t counted_verification(gm_sc_dev* dev, gm_sc_app* app, const std::function<uint32_t()>& verify) {
    const std::string key = login_key(dev, app);
    token_logins& logins = token_logins::instance();
    // Remembers whether this call takes the count. An application that was already counted keeps
    // its count when a repeated verification fails.
    const bool takes = !logins.counted(key, app->value);
    if (takes && !logins.count(key, app->value)) return SAR_FAIL;
    const uint32_t result = verify();
    // The empty callback gives the count back without sending a clear to the card.
    if (result != SAR_OK && takes) logins.release(key, app->value, [] {});
    if (result == SAR_OK) owed_clear().settle(key);
    return result;
}

bool login_counted(gm_sc_dev* dev, gm_sc_app* app) {
    return token_logins::instance().counted(login_key(dev, app), app->value);
}

login_end end_login(gm_sc_dev* dev, gm_sc_app* app, const std::function<void()>& clear) {
    const std::string key = login_key(dev, app);
    // The card before the clearing byte, as a verification holds it before it is counted: a clear
    // never waits for the card while a login that holds the card waits for the clear. A card that
    // cannot be held (gone, or held by another handle past the bound) still ends the login.
    card_hold hold(dev->transport);
    // Only a timeout counts as busy. When the hold fails for another reason, such as a card that
    // is gone, the release below still runs clear if the count allows it.
    const bool busy = hold.timed_out();
    const bool read = token_logins::instance().release(key, app->value, [&] {
        if (busy) {
            owed_clear().mark(key);
        } else {
            clear();
        }
    });
    if (busy) return login_end::card_busy;
    return read ? login_end::ended : login_end::count_unread;
}

void settle_owed_clear(gm_sc_dev* dev, gm_sc_app* app) {
    const std::string key = login_key(dev, app);
    owed_clear owed;
    // Looked up before the hold, so that an open with nothing owed starts no transaction on the
    // card.
    if (!owed.marked(key)) return;
    card_hold hold(dev->transport);
    if (!hold.held()) return;
    token_logins::instance().release(key, app->value, [&] {
        // The mark goes once the card has taken the command; after a failure it stays for a later
        // open to try again.
        if (cmd_ClearSecureState(dev->transport, app->app_id) == 0) owed.settle(key);
    });
}

uint32_t logout_application(HAPPLICATION application) {
    return with_application(application, [](gm_sc_dev* dev, gm_sc_app* app) -> uint32_t {
        switch (end_login(dev, app, [&] { cmd_ClearSecureState(dev->transport, app->app_id); })) {
            case login_end::ended: return SAR_OK;
            case login_end::card_busy: return SAR_TIMEOUTERR;
            default: return SAR_FAIL;
        }
    });
}

uint32_t count_application_login(HAPPLICATION application) {
    return with_application(application, [](gm_sc_dev* dev, gm_sc_app* app) -> uint32_t {
        return token_logins::instance().count(login_key(dev, app), app->value) ? SAR_OK : SAR_FAIL;
    });
}

bool application_login_counted(HAPPLICATION application) {
    // The result is narrowed to a bool, so an unknown handle or an export lock that was not
    // obtained also reads as not counted.
    return with_application(application, [](gm_sc_dev* dev, gm_sc_app* app) -> uint32_t {
               return login_counted(dev, app) ? SAR_OK : SAR_FAIL;
           }) == SAR_OK;
}

}  // namespace skf
