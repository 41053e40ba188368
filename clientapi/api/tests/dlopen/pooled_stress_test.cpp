// Eight threads, each on its own handle, send digests and symmetric round trips over pooled connections
// while other handles keep running InitServerConnectEx; every answer equals the one-thread reference.
// Eight threads that each Init their own handle and send digests at once lose none to the others' Inits.
// Meant for the ThreadSanitizer build as well (PooledStress.*).
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clientapi/api/tests/dlopen/dlopen_fixture.h"

using namespace dlopen_test;

namespace {

constexpr int kThreads = 8;
constexpr int kItems = 6;      // distinct inputs per thread, sent in turn
constexpr int kMinInits = 12;  // Inits on other handles while the threads still send
const char kKey[] = "00112233445566778899aabbccddeeff";

// The answers of one input.
struct Answers {
    int digestCode = -1;
    std::string digest;
    int encryptCode = -1;
    std::string cipher;
    int decryptCode = -1;
    std::string plain;

    bool operator==(const Answers& other) const
    {
        return digestCode == other.digestCode && digest == other.digest && encryptCode == other.encryptCode &&
               cipher == other.cipher && decryptCode == other.decryptCode && plain == other.plain;
    }
};

std::string Input(int thread, int item)
{
    return "thread " + std::to_string(thread) + " item " + std::to_string(item) +
           std::string(static_cast<size_t>(item) * 7, 'x');
}

// One call that writes into a buffer of 1024 bytes; its code and output.
template <typename Call>
int Into(std::string* out, Call call)
{
    std::string buffer(1024, '\0');
    int len = static_cast<int>(buffer.size());
    const int code = call(&buffer[0], &len);
    buffer.resize(code == 0 && len >= 0 && len <= 1024 ? static_cast<size_t>(len) : 0);
    *out = buffer;
    return code;
}

Answers Ask(ClientHandle handle, const std::string& data)
{
    static const auto digest = QIVO_DL(digestGEx);
    static const auto encrypt = QIVO_DL(SymmEncryptOutKeyGEx);
    static const auto decrypt = QIVO_DL(SymmDecryptOutKeyGEx);
    const int len = static_cast<int>(data.size());
    Answers answers;
    answers.digestCode = Into(&answers.digest, [&](char* out, int* outLen) {
        return digest(handle, "SM3", data.data(), len, out, outLen);
    });
    answers.encryptCode = Into(&answers.cipher, [&](char* out, int* outLen) {
        return encrypt(handle, kKey, data.data(), len, out, outLen, 1);
    });
    const std::string cipherText = client_test::Hex(answers.cipher);
    answers.decryptCode = Into(&answers.plain, [&](char* out, int* outLen) {
        return decrypt(handle, kKey, cipherText.c_str(), 0, out, outLen, 1, 1);
    });
    return answers;
}

class PooledStress : public CryptoServer {
protected:
    std::string Config() const
    {
        // A generous time-out: a loaded machine makes requests wait for a free connection.
        return ServerConfig(server_, true, 20) + "maxsocks=4\r\n";
    }
    // The time-out of a host's configuration, and no retry.
    std::string PlainConfig() const { return ServerConfig(server_, true, 5); }
    ClientHandle Init()
    {
        ClientHandle handle = nullptr;
        const int code = QIVO_DL(InitServerConnectEx)(&handle, server_.Address().c_str(), server_.Port());
        EXPECT_EQ(code, 0);
        return code == 0 ? handle : nullptr;
    }
};

TEST_F(PooledStress, EveryAnswerMatchesTheReferenceWhileOtherHandlesInit)
{
    WriteSystemConfig(Config());
    auto finalize = QIVO_DL(FinalizeServerConnectEx);

    // The reference: the same inputs on one handle and one thread.
    ClientHandle reference = Init();
    ASSERT_NE(reference, nullptr);
    std::vector<std::vector<Answers>> expected(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kItems; ++i) {
            expected[t].push_back(Ask(reference, Input(t, i)));
            ASSERT_EQ(expected[t].back().decryptCode, 0);
            ASSERT_EQ(expected[t].back().plain, Input(t, i));
            ASSERT_EQ(expected[t].back().digest.size(), 32u);
        }
    }

    std::atomic<int> inits{0};
    std::atomic<int> sending{kThreads};
    std::mutex lostLock;
    std::vector<std::string> lost;
    int sent = 0;
    std::vector<ClientHandle> others;
    // Other handles run Init (each replaces the process's pools) until the senders are done.
    std::thread initializer([&] {
        while (sending > 0 && inits < 200) {
            ClientHandle handle = Init();
            if (handle)
                others.push_back(handle);
            ++inits;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> senders;
    std::vector<int> counts(kThreads, 0);
    std::vector<ClientHandle> handles(kThreads, nullptr);
    std::vector<char> overlapped(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            ClientHandle handle = Init();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            const int initsBefore = inits;
            // Every input once at least, and on until enough Inits ran meanwhile.
            const auto more = [&](int round) {
                return round < kItems || (inits < initsBefore + kMinInits && std::chrono::steady_clock::now() < until);
            };
            for (int round = 0; handle && more(round); ++round) {
                const int item = round % kItems;
                const Answers answers = Ask(handle, Input(t, item));
                ++counts[t];
                if (!(answers == expected[t][item])) {
                    std::lock_guard<std::mutex> guard(lostLock);
                    lost.push_back("thread " + std::to_string(t) + " round " + std::to_string(round) + ": codes " +
                                   std::to_string(answers.digestCode) + "/" + std::to_string(answers.encryptCode) +
                                   "/" + std::to_string(answers.decryptCode));
                }
            }
            overlapped[t] = inits >= initsBefore + kMinInits;
            handles[t] = handle;   // a Finalize closes the process's pools: it waits for the end
            --sending;
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    initializer.join();
    for (int count : counts)
        sent += count;

    RecordProperty("requests", sent * 3);
    RecordProperty("inits", inits.load());
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(overlapped[t]) << "thread " << t << " saw fewer than " << kMinInits << " Inits of other handles";
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << sent << " lost; first: " << lost.front();
    others.insert(others.end(), handles.begin(), handles.end());
    for (ClientHandle& handle : others) {
        if (handle)
            finalize(&handle);
    }
    finalize(&reference);
}

// Each round starts with no pool (the last round's Finalize closed them); every sender's Init replaces
// the pools, and its digests start while the other senders' Inits still connect.
TEST_F(PooledStress, DigestsSentWhileTheOtherSendersInitAreNeverLost)
{
    WriteSystemConfig(PlainConfig());
    const auto digest = QIVO_DL(digestGEx);
    const auto finalize = QIVO_DL(FinalizeServerConnectEx);
    constexpr int kRounds = 5;
    constexpr int kDigests = 300;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<ClientHandle> handles(kThreads, nullptr);
        std::vector<int> lost(kThreads, 0);
        std::vector<int> firstCode(kThreads, 0);
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t) {
            senders.emplace_back([&, t] {
                handles[t] = Init();
                for (int i = 0; handles[t] && i < kDigests; ++i) {
                    const std::string data = Input(t, i % kItems);
                    std::string out;
                    const int code = Into(&out, [&](char* buffer, int* len) {
                        return digest(handles[t], "SM3", data.data(), static_cast<int>(data.size()), buffer, len);
                    });
                    if ((code != 0 || out.size() != 32u) && lost[t]++ == 0)
                        firstCode[t] = code;
                }
            });
        }
        for (std::thread& sender : senders)
            sender.join();
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_NE(handles[t], nullptr) << "round " << round << " thread " << t;
            EXPECT_EQ(lost[t], 0) << "round " << round << " thread " << t << ": " << lost[t] << " of " << kDigests
                                  << " lost, first code " << firstCode[t];
            if (handles[t])
                finalize(&handles[t]);
        }
    }
}

}  // namespace
