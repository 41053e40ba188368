/*
 * Appends log text to a configured file and renames it through a numbered series once it has
 * outgrown its limit. All functions share g_file: elog_file_config stores the settings and opens
 * the stream, elog_file_write appends to it and may rotate first, and elog_file_deinit closes it.
 * Until a configuration with a non-empty name has been opened, writes do nothing.
 */
#include "clientapi/elog/elog.h"

#include <cstdio>
#include <cstring>
#include <sys/types.h>

namespace {

struct FileOutput {
    ElogFileCfg cfg = {};
    FILE* fp = nullptr;
    bool init_ok = false;
};

FileOutput g_file;

bool Exists(const char* path)
{
    FILE* fp = fopen(path, "rb");
    if (!fp)
        return false;
    fclose(fp);
    return true;
}

void Open()
{
    if (g_file.fp) {
        fclose(g_file.fp);
        g_file.fp = nullptr;
    }
    if (g_file.cfg.name && g_file.cfg.name[0])
        g_file.fp = fopen(g_file.cfg.name, "a+");
}

// Shifts name.(n-1) to name.n from the oldest down, the log itself becoming name.0.
bool Rotate()
{
    fclose(g_file.fp);
    g_file.fp = nullptr;
    const char* name = g_file.cfg.name;
    size_t size = strlen(name) + 16;
    char* older = new char[size];
    char* newer = new char[size];
    bool ok = true;
    // With max_rotate 3, name.2 is removed, then name.1 becomes name.2, name.0 becomes name.1 and
    // name becomes name.0.
    for (int n = g_file.cfg.max_rotate - 1; n >= 0; --n) {
        snprintf(older, size, "%s.%d", name, n);
        if (n == 0)
            snprintf(newer, size, "%s", name);
        else
            snprintf(newer, size, "%s.%d", name, n - 1);
        if (Exists(older))
            remove(older);
        if (Exists(newer) && rename(newer, older) != 0) {
            ok = false;
            break;
        }
    }
    delete[] older;
    delete[] newer;
    Open();
    return ok;
}

}  // namespace

int elog_file_init(void)
{
    g_file.init_ok = true;
    return 0;
}

void elog_file_config(const ElogFileCfg* cfg)
{
    // A null cfg keeps the stored settings and just reopens the file.
    if (cfg)
        g_file.cfg = *cfg;
    Open();
}

const ElogFileCfg* elog_file_get_cfg(void)
{
    return &g_file.cfg;
}

void elog_file_write(const char* log, size_t size)
{
    if (!g_file.fp || !log)
        return;
    if (fseeko(g_file.fp, 0, SEEK_END) != 0)
        return;
    off_t length = ftello(g_file.fp);
    // The length is tested before the write: with max_size 100, a file of 100 bytes still grows
    // and one of 101 is rotated first. A max_rotate of 0 turns rotation off.
    if (length > 0 && static_cast<unsigned long long>(length) > g_file.cfg.max_size && g_file.cfg.max_rotate > 0) {
        if (!Rotate() || !g_file.fp)
            return;
    }
    fwrite(log, 1, size, g_file.fp);
    fflush(g_file.fp);
}

// Closes the file and forgets the configuration, whose name the caller may free afterwards.
void elog_file_deinit(void)
{
    if (g_file.fp)
        fclose(g_file.fp);
    g_file = FileOutput{};
}
