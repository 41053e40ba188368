// The SKF library in a forking host: the parent connects, opens the application and an RSA
// container and signs; each child enumerates and connects anew.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "pkcs11/tests/e2e_fork/fork_host.h"
#include "skf/include/tokensuite/skf.h"

namespace forktest {

// Drives an SKF library, bound export by export, in a process that forks. prepare() connects to
// the named reader, opens the application and the container, and keeps a first signature as the
// reference for later ones. A child enumerates and connects again with handles of its own and
// compares its signature with the inherited reference, while the parent goes on using the handles
// it opened before the forks. The string results are empty on success and otherwise say what
// failed. prepare() must come first, since it sets the reader name and the reference that the
// other calls compare with.
class SkfForkHost : public ForkHost {
public:
    static constexpr const char* kSerial = "VB0000000001";

    explicit SkfForkHost(void* module) {
        // The chain stops at the first export that fails to bind and leaves the later pointers
        // null, so prepare() checks loaded_ before it calls through them.
        loaded_ = bind(module, EnumDev, "SKF_EnumDev") && bind(module, ConnectDev, "SKF_ConnectDev") &&
                  bind(module, DisConnectDev, "SKF_DisConnectDev") && bind(module, GetDevInfo, "SKF_GetDevInfo") &&
                  bind(module, OpenApplication, "SKF_OpenApplication") &&
                  bind(module, CloseApplication, "SKF_CloseApplication") && bind(module, VerifyPIN, "SKF_VerifyPIN") &&
                  bind(module, OpenContainer, "SKF_OpenContainer") && bind(module, CloseContainer, "SKF_CloseContainer") &&
                  bind(module, RSASignData, "SKF_RSASignData") && bind(module, WaitForDevEvent, "SKF_WaitForDevEvent") &&
                  bind(module, CancelWaitForDevEvent, "SKF_CancelWaitForDevEvent");
    }

    std::string prepare(const std::string& reader) override {
        if (!loaded_) return "an export is missing";
        // Must be set before open(), which connects by this name.
        reader_ = reader;
        std::string fault = open(&first_);
        // A second handle on the container first_ has open, so that the busy thread signs on its
        // own handle. It is opened within first_.app, hence the check that open() succeeded.
        if (fault.empty() && OpenContainer(first_.app, const_cast<char*>("rsa_cont"), &busy_container_) != SAR_OK)
            fault = "a second SKF_OpenContainer failed";
        if (fault.empty()) fault = sign(first_.container, &reference_);
        return fault;
    }

    std::string enumerate_once() override {
        std::vector<std::string> names;
        if (std::string fault = enumerate(&names); !fault.empty()) return fault;
        // The list must hold exactly this one name: an empty list, a second reader or a repeated
        // name is a fault.
        return names == std::vector<std::string>{reader_} ? "" : "SKF_EnumDev lists another set of devices";
    }

    std::string sign_once() override { return compare(busy_container_, "the busy thread's container"); }

    std::string wait_for_event() override {
        char name[256] = {};
        ULONG length = sizeof(name);
        ULONG event = 0;
        ULONG rv = WaitForDevEvent(name, &length, &event);
        return rv == SAR_OK ? "" : "SKF_WaitForDevEvent " + hex(rv);
    }

    void cancel_wait() override { CancelWaitForDevEvent(); }

    // The child works on handles in own and leaves the inherited first_ alone. Once the
    // enumeration has passed, the cleanup runs even after a fault: close() skips handles that
    // open() did not reach, and the cancel call stands in the initialiser of its if, so it is made
    // whether or not fault is empty. Its result counts when nothing failed earlier.
    std::string child() override {
        std::vector<std::string> names;
        if (std::string fault = enumerate(&names); !fault.empty()) return fault;
        if (names != std::vector<std::string>{reader_}) return "SKF_EnumDev in the child lists another set of devices";
        Handles own;
        std::string fault = open(&own);
        if (fault.empty()) fault = compare(own.container, "a child's container");
        // The application stays open: closing it logs the token's user out for every process.
        close(&own, false);
        // A host's cleanup: it ends this process's waits, none of which the parent's thread is.
        if (ULONG rv = CancelWaitForDevEvent(); fault.empty() && rv != SAR_OK) fault = "SKF_CancelWaitForDevEvent " + hex(rv);
        return fault;
    }

    std::string sign_with_first_handle() override {
        DEVINFO info;
        // Asking the device first tells a lost connection apart from a container that no longer
        // signs.
        if (ULONG rv = GetDevInfo(first_.dev, &info); rv != SAR_OK) return "the parent's SKF_GetDevInfo " + hex(rv);
        return compare(first_.container, "the container opened before the forks");
    }

    void finish() override {
        // Closed before close() shuts the application this container was opened in. The null
        // assignment lets finish() be called again without closing it twice.
        if (busy_container_) CloseContainer(busy_container_);
        busy_container_ = nullptr;
        close(&first_, true);
    }

private:
    // Null marks a handle that was not opened; close() relies on it to release a partly opened
    // set.
    struct Handles {
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        HCONTAINER container = nullptr;
    };

    std::string enumerate(std::vector<std::string>* names) {
        char list[1024] = {};
        ULONG size = sizeof(list);
        if (ULONG rv = EnumDev(TRUE, list, &size); rv != SAR_OK) return "SKF_EnumDev " + hex(rv);
        // The names stand one after another, each ended by a zero byte, with an empty name as the
        // end. For "A", "BC" and the end mark, i goes 0, 2, 5: a name of length 1 advances it by
        // 2, one of length 2 by 3, and list[5] is zero, which stops the loop.
        for (ULONG i = 0; i < size && list[i]; i += static_cast<ULONG>(std::strlen(list + i)) + 1) names->push_back(list + i);
        return "";
    }

    // Connects, checks the serial, opens the application with the user PIN and the RSA container.
    std::string open(Handles* handles) {
        // Each handle goes straight into the caller's struct, so after a failure further down the
        // caller can still pass what was opened to close().
        if (ULONG rv = ConnectDev(const_cast<char*>(reader_.c_str()), &handles->dev); rv != SAR_OK)
            return "SKF_ConnectDev " + hex(rv);
        DEVINFO info;
        if (ULONG rv = GetDevInfo(handles->dev, &info); rv != SAR_OK) return "SKF_GetDevInfo " + hex(rv);
        // Makes sure the reader name led to the expected token before a PIN is sent to it.
        if (std::string(info.SerialNumber) != kSerial) return "SKF_GetDevInfo names serial " + std::string(info.SerialNumber);
        if (ULONG rv = OpenApplication(handles->dev, const_cast<char*>("DEFAULT_APP"), &handles->app); rv != SAR_OK)
            return "SKF_OpenApplication " + hex(rv);
        ULONG retries = 0;
        if (ULONG rv = VerifyPIN(handles->app, USER_TYPE, const_cast<char*>("123456"), &retries); rv != SAR_OK)
            return "SKF_VerifyPIN " + hex(rv);
        if (ULONG rv = OpenContainer(handles->app, const_cast<char*>("rsa_cont"), &handles->container); rv != SAR_OK)
            return "SKF_OpenContainer " + hex(rv);
        return "";
    }

    void close(Handles* handles, bool close_application) {
        // The reverse of the order in open(). With close_application false the application handle
        // is dropped without a call, and the device is still disconnected.
        if (handles->container) CloseContainer(handles->container);
        if (handles->app && close_application) CloseApplication(handles->app);
        if (handles->dev) DisConnectDev(handles->dev);
        *handles = Handles();
    }

    std::string sign(HCONTAINER container, std::vector<unsigned char>* signature) {
        std::vector<unsigned char> data = digest_info();
        signature->assign(512, 0);
        ULONG length = static_cast<ULONG>(signature->size());
        ULONG rv = RSASignData(container, data.data(), static_cast<ULONG>(data.size()), signature->data(), &length);
        if (rv != SAR_OK) return "SKF_RSASignData " + hex(rv);
        // length went in as the size of the buffer and came back as the size of the signature;
        // without the cut, the zero padding would take part in compare().
        signature->resize(length);
        return "";
    }

    std::string compare(HCONTAINER container, const std::string& what) {
        std::vector<unsigned char> signature;
        if (std::string fault = sign(container, &signature); !fault.empty()) return what + ": " + fault;
        return signature == reference_ ? "" : what + ": a signature other than the reference";
    }

    bool loaded_ = false;
    // The types come from the declarations in skf.h, so a changed signature there reaches the
    // calls in this class at compile time.
    decltype(&::SKF_EnumDev) EnumDev = nullptr;
    decltype(&::SKF_ConnectDev) ConnectDev = nullptr;
    decltype(&::SKF_DisConnectDev) DisConnectDev = nullptr;
    decltype(&::SKF_GetDevInfo) GetDevInfo = nullptr;
    decltype(&::SKF_OpenApplication) OpenApplication = nullptr;
    decltype(&::SKF_CloseApplication) CloseApplication = nullptr;
    decltype(&::SKF_VerifyPIN) VerifyPIN = nullptr;
    decltype(&::SKF_OpenContainer) OpenContainer = nullptr;
    decltype(&::SKF_CloseContainer) CloseContainer = nullptr;
    decltype(&::SKF_RSASignData) RSASignData = nullptr;
    decltype(&::SKF_WaitForDevEvent) WaitForDevEvent = nullptr;
    decltype(&::SKF_CancelWaitForDevEvent) CancelWaitForDevEvent = nullptr;

    std::string reader_;
    Handles first_;
    HCONTAINER busy_container_ = nullptr;
    // Set by prepare() and copied into children by the fork; compare() reads it in both.
    std::vector<unsigned char> reference_;
};

}  // namespace forktest
