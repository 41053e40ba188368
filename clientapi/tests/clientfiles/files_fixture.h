// Shared pieces of the client object's local cipher and file tests: a scratch folder, file bytes,
// hex texts and commands (openssl, python3) as oracles.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/tests/client/client_fixture.h"

namespace files_test {

class ScratchDir {
public:
    ScratchDir()
    {
        char pattern[] = "/tmp/clientfiles-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~ScratchDir()
    {
        const std::string command = "rm -rf '" + path_ + "'";
        (void)!system(command.c_str());
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

using client_test::Exists;
using client_test::Hex;

// Standard output of a shell command; the exit status must be 0.
inline std::string Shell(const std::string& command, int* status = nullptr)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[65536];
        size_t got;
        while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
            out.append(chunk, got);
        const int rc = pclose(pipe);
        if (status)
            *status = rc;
    }
    return out;
}

inline std::string Bytes(const unsigned char* data, int len)
{
    return data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len)) : std::string();
}

// A sequence of bytes that is the same on every run.
inline std::string Pattern(size_t len, unsigned seed = 1)
{
    std::string out(len, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < len; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>(x >> 16);
    }
    return out;
}

// The records of a framed file after its 16-byte header.
inline std::vector<std::string> Records(const std::string& framed)
{
    std::vector<std::string> out;
    size_t pos = 16;
    while (pos + 8 <= framed.size()) {
        const size_t len = std::stoul(framed.substr(pos, 8));
        out.push_back(framed.substr(pos + 8, len));
        pos += 8 + len;
    }
    return out;
}

}  // namespace files_test
