// Shared pieces of the client-object tests: a private configuration root, file bytes and hex texts,
// GBK texts made by python3, ServerInfo.ini files.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clientapi/client/CQivoClientProc.h"

namespace client_test {

// A temporary configuration root (TOKENSUITE_ROOT) with its system folder; removed afterwards.
class TempRoot {
public:
    TempRoot()
    {
        char pattern[] = "/tmp/clientobj-test-XXXXXX";
        path_ = mkdtemp(pattern);
        setenv("TOKENSUITE_ROOT", path_.c_str(), 1);
        mkdir((path_ + "/Windows").c_str(), 0700);
        mkdir(SystemDir().c_str(), 0700);
    }
    ~TempRoot()
    {
        const std::string command = "rm -rf '" + path_ + "'";
        (void)!system(command.c_str());
    }
    const std::string& Path() const { return path_; }
    std::string SystemDir() const { return path_ + "/Windows/System32"; }
    // A new folder under the root.
    std::string Folder(const std::string& name) const
    {
        const std::string folder = path_ + "/" + name;
        mkdir(folder.c_str(), 0700);
        return folder;
    }

private:
    std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The whole file, or "" when it cannot be read.
inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Lower-case hex digits of the bytes.
inline std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The GBK bytes of UTF-8 texts, converted by python3 (one text per line, no line feeds inside).
inline std::vector<std::string> ToGbk(const std::vector<std::string>& utf8)
{
    char name[] = "/tmp/clientobj-gbk-XXXXXX";
    const int fd = mkstemp(name);
    std::string all;
    for (const std::string& text : utf8)
        all += text + "\n";
    (void)!write(fd, all.data(), all.size());
    close(fd);
    const std::string command = std::string("python3 -c \"import sys\n"
                                            "for l in open(sys.argv[1], encoding='utf-8').read().split('\\n')[:-1]:\n"
                                            "    print(l.encode('gbk').hex())\" ") + name;
    std::vector<std::string> result;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[65536];
        while (fgets(line, sizeof(line), pipe)) {
            std::string hex(line);
            while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
                hex.pop_back();
            std::string bytes;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            result.push_back(bytes);
        }
        pclose(pipe);
    }
    unlink(name);
    return result;
}

inline std::string ToGbk(const std::string& utf8)
{
    const std::vector<std::string> texts = ToGbk(std::vector<std::string>{utf8});
    return texts.empty() ? std::string() : texts[0];
}

// Test access to the object's protected helpers.
class TestClientProc : public CQivoClientProc {
public:
    using CQivoClientProc::RunWithRecord;
};

}  // namespace client_test
