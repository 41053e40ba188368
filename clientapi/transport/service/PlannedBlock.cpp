/*
 * Reads one planned block of an open file into the caller's zeroed buffer, counting a partial
 * block as a failure.
 */
#include "clientapi/transport/service/PlannedBlock.h"

#include <cstring>

bool PlannedBlock::Read(FILE* file, std::vector<unsigned char>& buffer, long long want, long long remaining,
                        size_t* got)
{
    *got = 0;
    std::memset(buffer.data(), 0, buffer.size());
    const long long planned = want < remaining ? want : remaining;
    // Testing planned <= 0 first keeps a negative count out of the unsigned comparison.
    if (!file || planned <= 0 || static_cast<unsigned long long>(planned) > buffer.size())
        return false;
    const size_t len = static_cast<size_t>(planned);
    while (*got < len) {
        const size_t n = std::fread(buffer.data() + *got, 1, len - *got, file);
        if (n == 0)
            break;
        *got += n;
    }
    return *got == len;
}
