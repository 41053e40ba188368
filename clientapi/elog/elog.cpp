/*
 * Builds one log line at a time in a single shared buffer and hands it to the port's output hook.
 * A call first passes the output switch and the level and tag filters; then, under the port's
 * lock, it writes the header by the level's format bits, adds the message, applies the keyword
 * filter and ends the line. Set the port before elog_init, which runs the port's init hook and
 * resets lock, colour and filters. Output is off until elog_start or elog_set_output_enabled turns
 * it on.
 */
#include "clientapi/elog/elog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const char* const kLevelText[ELOG_LVL_TOTAL_NUM] = {"A/", "ERROR/", "WARN/", "INFO/", "DEBUG/", "V/"};
const char* const kColorBody[ELOG_LVL_TOTAL_NUM] = {"35;22m", "31;22m", "33;22m", "36;22m", "32;22m", "34;22m"};
const char kColorStart[] = "\033[";
const char kColorEnd[] = "\033[0m";
const char kNewline[] = "\n";
const size_t kTagAlign = 8;

struct TagLevel {
    char tag[ELOG_FILTER_TAG_MAX_LEN + 1];
    uint8_t level;
    bool used;
};

struct Logger {
    ElogPort port = {};
    bool init_ok = false;
    std::atomic<bool> output_enabled{false};   // switched by client objects on any thread
    bool lock_enabled = true;
    bool text_color = false;
    uint8_t filter_level = ELOG_LVL_VERBOSE;
    char filter_tag[ELOG_FILTER_TAG_MAX_LEN + 1] = {};
    char filter_kw[ELOG_FILTER_TAG_MAX_LEN + 1] = {};
    TagLevel tag_levels[ELOG_FILTER_TAG_LVL_MAX_NUM] = {};
    size_t fmt[ELOG_LVL_TOTAL_NUM] = {};
    // Shared by all callers, so elog_output fills it only between Lock and Unlock. It is passed on
    // by length and not by a terminating zero.
    char line[ELOG_LINE_BUF_SIZE] = {};
};

Logger g_elog;

// Appends text to the line buffer, never past its end; returns the new length.
size_t Put(size_t len, const char* text)
{
    while (*text && len < ELOG_LINE_BUF_SIZE)
        g_elog.line[len++] = *text++;
    return len;
}

size_t PutChar(size_t len, char c)
{
    if (len < ELOG_LINE_BUF_SIZE)
        g_elog.line[len++] = c;
    return len;
}

// Indexes fmt unchecked; elog_output has already refused levels out of range.
bool Has(uint8_t level, size_t bit)
{
    return (g_elog.fmt[level] & bit) != 0;
}

void Lock()
{
    if (g_elog.lock_enabled && g_elog.port.output_lock)
        g_elog.port.output_lock();
}

void Unlock()
{
    if (g_elog.lock_enabled && g_elog.port.output_unlock)
        g_elog.port.output_unlock();
}

const char* Text(const char* (*hook)(void))
{
    const char* text = hook ? hook() : nullptr;
    return text ? text : "";
}

// Cuts longer names to ELOG_FILTER_TAG_MAX_LEN characters; dest must have room for one more. Null
// gives an empty name, which switches a filter off.
void CopyName(char* dest, const char* src)
{
    snprintf(dest, ELOG_FILTER_TAG_MAX_LEN + 1, "%s", src ? src : "");
}

// A higher number means a more detailed level. The tag filter matches any part of the tag, while a
// per-tag level needs the whole tag and can only restrict further.
bool PassesFilters(uint8_t level, const char* tag)
{
    if (level > g_elog.filter_level)
        return false;
    if (g_elog.filter_tag[0] && !strstr(tag, g_elog.filter_tag))
        return false;
    for (const TagLevel& t : g_elog.tag_levels)
        if (t.used && strcmp(t.tag, tag) == 0 && level > t.level)
            return false;
    return true;
}

size_t PutHeader(size_t len, uint8_t level, const char* tag, const char* file, const char* func, long line)
{
    if (g_elog.text_color) {
        len = Put(len, kColorStart);
        len = Put(len, kColorBody[level]);
    }
    if (Has(level, ELOG_FMT_LVL))
        len = Put(len, kLevelText[level]);
    if (Has(level, ELOG_FMT_TAG)) {
        len = Put(len, tag);
        // Pads short tags to eight columns, then adds one blank: "net" is followed by six blanks
        // in all, a longer tag by one.
        for (size_t n = strlen(tag); n < kTagAlign; ++n)
            len = PutChar(len, ' ');
        len = PutChar(len, ' ');
    }
    // Testing the bits together opens the bracket if at least one of the three parts is wanted; a
    // null entry marks a part that isn't.
    if (Has(level, ELOG_FMT_TIME | ELOG_FMT_P_INFO | ELOG_FMT_T_INFO)) {
        const char* parts[3] = {Has(level, ELOG_FMT_TIME) ? Text(g_elog.port.get_time) : nullptr,
                                Has(level, ELOG_FMT_P_INFO) ? Text(g_elog.port.get_p_info) : nullptr,
                                Has(level, ELOG_FMT_T_INFO) ? Text(g_elog.port.get_t_info) : nullptr};
        len = PutChar(len, '[');
        bool first = true;
        for (const char* part : parts) {
            if (!part)
                continue;
            if (!first)
                len = PutChar(len, ' ');
            len = Put(len, part);
            first = false;
        }
        len = Put(len, "] ");
    }
    if (Has(level, ELOG_FMT_DIR | ELOG_FMT_FUNC | ELOG_FMT_LINE)) {
        len = PutChar(len, '(');
        if (Has(level, ELOG_FMT_DIR))
            len = Put(len, file);
        if (Has(level, ELOG_FMT_FUNC)) {
            if (Has(level, ELOG_FMT_DIR))
                len = PutChar(len, ' ');
            len = Put(len, func);
        }
        if (Has(level, ELOG_FMT_LINE)) {
            char number[24];
            snprintf(number, sizeof number, ":%ld", line);
            len = Put(len, number);
        }
        len = PutChar(len, ')');
    }
    return len;
}

}  // namespace

void elog_set_port(const ElogPort* port)
{
    g_elog.port = port ? *port : ElogPort{};
}

int elog_init(void)
{
    // A repeated call succeeds without resetting filters set since the first one.
    if (g_elog.init_ok)
        return 0;
    // On failure init_ok stays false, so a later call tries again.
    int result = g_elog.port.init ? g_elog.port.init() : 0;
    if (result != 0)
        return result;
    elog_output_lock_enabled(true);
    elog_set_text_color_enabled(false);
    elog_set_filter_lvl(ELOG_LVL_VERBOSE);
    for (TagLevel& t : g_elog.tag_levels)
        t = TagLevel{};
    elog_set_filter_tag("");
    elog_set_filter_kw("");
    g_elog.init_ok = true;
    return 0;
}

void elog_start(void)
{
    elog_set_output_enabled(true);
}

void elog_set_output_enabled(bool enabled)
{
    g_elog.output_enabled = enabled;
}

bool elog_get_output_enabled(void)
{
    return g_elog.output_enabled;
}

void elog_output_lock_enabled(bool enabled)
{
    g_elog.lock_enabled = enabled;
}

void elog_set_text_color_enabled(bool enabled)
{
    g_elog.text_color = enabled;
}

bool elog_get_text_color_enabled(void)
{
    return g_elog.text_color;
}

void elog_set_fmt(uint8_t level, size_t set)
{
    if (level < ELOG_LVL_TOTAL_NUM)
        g_elog.fmt[level] = set;
}

void elog_set_filter_lvl(uint8_t level)
{
    g_elog.filter_level = level;
}

void elog_set_filter_tag(const char* tag)
{
    CopyName(g_elog.filter_tag, tag);
}

void elog_set_filter_kw(const char* keyword)
{
    CopyName(g_elog.filter_kw, keyword);
}

void elog_set_filter_tag_lvl(const char* tag, uint8_t level)
{
    if (!tag || !tag[0])
        return;
    for (TagLevel& t : g_elog.tag_levels) {
        // Slots fill from the front and are cleared only together in elog_init, so a known tag is
        // met before the first free slot. With a full table a new tag is ignored.
        if (!t.used || strncmp(t.tag, tag, ELOG_FILTER_TAG_MAX_LEN) == 0) {
            CopyName(t.tag, tag);
            t.level = level;
            t.used = true;
            return;
        }
    }
}

void elog_output(uint8_t level, const char* tag, const char* file, const char* func, long line, const char* format, ...)
{
    if (level >= ELOG_LVL_TOTAL_NUM || !g_elog.output_enabled)
        return;
    tag = tag ? tag : "";
    file = file ? file : "";
    func = func ? func : "";
    if (!PassesFilters(level, tag))
        return;

    Lock();
    size_t len = PutHeader(0, level, tag, file, func, line);
    if (len < ELOG_LINE_BUF_SIZE && format) {
        va_list args;
        va_start(args, format);
        int n = vsnprintf(g_elog.line + len, ELOG_LINE_BUF_SIZE - len, format, args);
        va_end(args);
        // vsnprintf returns the length it wanted, not what it wrote. With 100 bytes left and a
        // message of 250, len grows by 99, leaving out the terminating zero.
        if (n > 0)
            len += static_cast<size_t>(n) < ELOG_LINE_BUF_SIZE - len ? static_cast<size_t>(n)
                                                                      : ELOG_LINE_BUF_SIZE - len - 1;
    }
    // Searches the whole line, header included, so a keyword can also match a tag or file name.
    // The lock must be released on this way out too.
    if (g_elog.filter_kw[0] && !memmem(g_elog.line, len, g_elog.filter_kw, strlen(g_elog.filter_kw))) {
        Unlock();
        return;
    }
    // Keeps room for the colour reset and newline by cutting the end of a full line, so even a cut
    // line ends properly.
    size_t tail = (g_elog.text_color ? strlen(kColorEnd) : 0) + strlen(kNewline);
    if (len + tail > ELOG_LINE_BUF_SIZE)
        len = ELOG_LINE_BUF_SIZE - tail;
    if (g_elog.text_color)
        len = Put(len, kColorEnd);
    len = Put(len, kNewline);
    // The hook runs with the lock still held, because the buffer must not change while it is read.
    if (g_elog.port.output)
        g_elog.port.output(g_elog.line, len);
    Unlock();
}
