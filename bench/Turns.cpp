/*
 * Keeps one running count per benchmark name and turns it into side numbers.
 */
#include "bench/Turns.h"

#include <map>

namespace bench {

namespace {

size_t& TurnOf(const std::string& benchmark) {
    static std::map<std::string, size_t> turns;  // benchmarks run on one thread
    return turns[benchmark];
}

}  // namespace

Turns::Turns(const std::string& benchmark, size_t sides) : turn_(TurnOf(benchmark)), sides_(sides) {}

size_t Turns::Next() {
    const size_t turn = turn_++;
    const size_t place = turn % sides_;
    // With two sides, counts 0, 1, 2, 3 give sides 0, 1, 1, 0.
    return (turn / sides_) % 2 == 0 ? place : sides_ - 1 - place;
}

}  // namespace bench
