// pkcs11-tool on the built library, with the sanitizer runtimes preloaded in a sanitizer build.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace p11test {

struct ToolResult {
    int status = -1;
    std::string output;
};

// Runs pkcs11-tool on the library with the given arguments (standard error included).
inline ToolResult pkcs11_tool(const std::string& arguments) {
    std::string command = std::string("env LD_PRELOAD='") + PKCS11_TOOL_PRELOAD +
                          "' ASAN_OPTIONS=detect_leaks=0 pkcs11-tool --module " + PKCS11_LIBRARY_PATH + " " +
                          arguments + " 2>&1";
    ToolResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool has(const ToolResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

}  // namespace p11test
