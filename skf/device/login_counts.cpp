#include "skf/device/login_counts.h"

#include <cstring>

#include "skf/commands/cmd_app_file.h"
#include "skf/commands/cmd_dev_pin.h"
#include "skf/device/card_hold.h"
#include "skf/frame/export_lock.h"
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
    if (dev->serial[0] == '\0') {
        uint8_t record[kDevInfoSize] = {};
        if (cmd_GetDevInfo(dev->transport, record, kDevInfoSize) == 0) dev->apply_serial(record);
    }
    return std::string(dev->serial, strnlen(dev->serial, sizeof(dev->serial)));
}

uint32_t counted_verification(gm_sc_dev* dev, gm_sc_app* app, const std::function<uint32_t()>& verify) {
    const std::string serial = token_serial(dev);
    token_logins& logins = token_logins::instance();
    const bool takes = !logins.counted(serial, app->value);
    if (takes && !logins.count(serial, app->value)) return SAR_FAIL;
    const uint32_t result = verify();
    if (result != SAR_OK && takes) logins.release(serial, app->value, [] {});
    return result;
}

bool login_counted(gm_sc_dev* dev, gm_sc_app* app) {
    return token_logins::instance().counted(token_serial(dev), app->value);
}

bool end_login(gm_sc_dev* dev, gm_sc_app* app, const std::function<void()>& clear) {
    const std::string serial = token_serial(dev);
    // The card before the clearing byte, as a verification holds it before it is counted: a clear
    // never waits for the card while a login that holds the card waits for the clear. A card that
    // cannot be held (gone) still ends the login.
    card_hold hold(dev->transport);
    return token_logins::instance().release(serial, app->value, clear);
}

uint32_t logout_application(HAPPLICATION application) {
    return with_application(application, [](gm_sc_dev* dev, gm_sc_app* app) -> uint32_t {
        const bool read = end_login(dev, app, [&] { cmd_ClearSecureState(dev->transport, app->app_id); });
        return read ? SAR_OK : SAR_FAIL;
    });
}

uint32_t count_application_login(HAPPLICATION application) {
    return with_application(application, [](gm_sc_dev* dev, gm_sc_app* app) -> uint32_t {
        return token_logins::instance().count(token_serial(dev), app->value) ? SAR_OK : SAR_FAIL;
    });
}

bool application_login_counted(HAPPLICATION application) {
    return with_application(application, [](gm_sc_dev* dev, gm_sc_app* app) -> uint32_t {
               return login_counted(dev, app) ? SAR_OK : SAR_FAIL;
           }) == SAR_OK;
}

}  // namespace skf
