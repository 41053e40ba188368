// Second process for the export-lock tests.
//   hold <filter>     takes the export lock for that device filter string, prints "locked" (or
//                     "failed" when the lock holds nothing), waits for a line on stdin, releases and
//                     exits
//   abandon <filter>  the same, but ends without releasing
//   try <filter>      prints "free" when the lock can be taken at once, else "busy"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "skf/frame/enum_strings.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/vl_auto_mutex.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const char* mode = argv[1];
    skf::set_enum_device_string(argv[2], nullptr);
    if (std::strcmp(mode, "try") == 0) {
        skf::vl_auto_mutex lock(skf::export_lock(), skf::device_filter_string(), 0);
        std::printf("%s\n", lock.held() ? "free" : "busy");
        std::fflush(stdout);
        return 0;
    }
    skf::export_guard guard;
    std::printf("%s\n", guard.held() ? "locked" : "failed");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof(line), stdin)) return 3;
    if (std::strcmp(mode, "abandon") == 0) _exit(0);
    return 0;
}
