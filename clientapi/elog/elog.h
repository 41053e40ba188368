// Small logging kit: level filter, per-level line format, output lock and a port table.
#pragma once

#include <cstddef>
#include <cstdint>

#define ELOG_LVL_ASSERT 0
#define ELOG_LVL_ERROR 1
#define ELOG_LVL_WARN 2
#define ELOG_LVL_INFO 3
#define ELOG_LVL_DEBUG 4
#define ELOG_LVL_VERBOSE 5
#define ELOG_LVL_TOTAL_NUM 6

#define ELOG_LINE_BUF_SIZE 4096
#define ELOG_FILTER_TAG_MAX_LEN 16
#define ELOG_FILTER_TAG_LVL_MAX_NUM 5

// Line fields, one bit each (elog_set_fmt).
enum ElogFmtIndex {
    ELOG_FMT_LVL = 1 << 0,
    ELOG_FMT_TAG = 1 << 1,
    ELOG_FMT_TIME = 1 << 2,
    ELOG_FMT_P_INFO = 1 << 3,
    ELOG_FMT_T_INFO = 1 << 4,
    ELOG_FMT_DIR = 1 << 5,
    ELOG_FMT_FUNC = 1 << 6,
    ELOG_FMT_LINE = 1 << 7,
    ELOG_FMT_ALL = 0xFF,
};

// The hooks the kit calls; the user of the kit supplies them before elog_init.
struct ElogPort {
    int (*init)(void);
    void (*output)(const char* log, size_t size);
    void (*output_lock)(void);
    void (*output_unlock)(void);
    const char* (*get_time)(void);
    const char* (*get_p_info)(void);
    const char* (*get_t_info)(void);
};

void elog_set_port(const ElogPort* port);
int elog_init(void);
void elog_start(void);
void elog_set_output_enabled(bool enabled);
bool elog_get_output_enabled(void);
void elog_output_lock_enabled(bool enabled);
void elog_set_text_color_enabled(bool enabled);
bool elog_get_text_color_enabled(void);
void elog_set_fmt(uint8_t level, size_t set);
void elog_set_filter_lvl(uint8_t level);
void elog_set_filter_tag(const char* tag);
void elog_set_filter_kw(const char* keyword);
void elog_set_filter_tag_lvl(const char* tag, uint8_t level);

// Assembles one line (at most ELOG_LINE_BUF_SIZE bytes) and hands it to the port's output.
void elog_output(uint8_t level, const char* tag, const char* file, const char* func, long line, const char* format,
                 ...) __attribute__((format(printf, 6, 7)));

// File output with size-limited rotation to name.0 (newest) .. name.(max_rotate-1).
struct ElogFileCfg {
    const char* name;  // must stay valid while the file output uses it
    size_t max_size;
    int max_rotate;
};

int elog_file_init(void);
void elog_file_config(const ElogFileCfg* cfg);
const ElogFileCfg* elog_file_get_cfg(void);
void elog_file_write(const char* log, size_t size);
void elog_file_deinit(void);
