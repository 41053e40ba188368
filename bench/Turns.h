// The order in which a benchmark times its sides one after another: each round gives every side one
// turn, forward and then backward in the next round (AB BA AB ... for two), so no side always goes
// first. The count carries on from one repetition of the benchmark to the next.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

class Turns {
public:
    Turns(const std::string& benchmark, size_t sides);

    // The side whose turn it is.
    size_t Next();

private:
    size_t& turn_;
    size_t sides_;
};

}  // namespace bench
