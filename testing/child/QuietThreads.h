// Whether the other threads of this process wait, for forking in the sanitizer build: GCC 12's
// AddressSanitizer allocator has no fork handling, so a child forked while another thread is inside it
// may wait for good on one of its locks. A thread that waits in a system call made outside the
// sanitizer runtime holds none of them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testchild {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAllocatorForksUnsafely = true;
#else
constexpr bool kAllocatorForksUnsafely = false;
#endif

namespace quiet_detail {

// A small /proc file, read without the C++ library.
inline std::string ReadProcFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// The executable mappings of the sanitizer runtime.
inline std::vector<std::pair<uintptr_t, uintptr_t>> SanitizerCode() {
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
    const std::string maps = ReadProcFile("/proc/self/maps");
    size_t start = 0;
    while (start < maps.size()) {
        size_t end = maps.find('\n', start);
        if (end == std::string::npos) end = maps.size();
        const std::string line = maps.substr(start, end - start);
        start = end + 1;
        unsigned long low = 0, high = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &low, &high, perms) != 3 || perms[2] != 'x') continue;
        if (line.find("libasan") != std::string::npos || line.find("libubsan") != std::string::npos)
            ranges.emplace_back(low, high);
    }
    return ranges;
}

// A thread that waits in a system call: its /proc syscall line is the call's number, six arguments,
// the stack pointer and the program counter. "running", or -1 (stopped outside a call), is no wait.
inline bool WaitsOutside(const std::string& line, const std::vector<std::pair<uintptr_t, uintptr_t>>& code) {
    if (line.empty() || line.compare(0, 7, "running") == 0 || line[0] == '-') return false;
    const size_t last = line.find_last_of(' ');
    if (last == std::string::npos) return false;
    const uintptr_t pc = std::strtoul(line.c_str() + last + 1, nullptr, 16);
    for (const auto& range : code)
        if (pc >= range.first && pc < range.second) return false;
    return true;
}

}  // namespace quiet_detail

// Every thread of this process but the caller waits in a system call made outside the sanitizer
// runtime.
inline bool OtherThreadsWait() {
    static const auto code = quiet_detail::SanitizerCode();
    const std::string self = std::to_string(gettid());
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    bool waiting = true;
    while (dirent* entry = readdir(tasks)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == self) continue;
        if (!quiet_detail::WaitsOutside(quiet_detail::ReadProcFile("/proc/self/task/" + tid + "/syscall"), code)) {
            waiting = false;
            break;
        }
    }
    closedir(tasks);
    return waiting;
}

// Waits until every other thread waits, polling; false at the deadline.
inline bool WaitForOtherThreadsToWait(std::chrono::steady_clock::duration deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!OtherThreadsWait()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testchild
