// One line of the ratio table: a project benchmark, its peer and the target ratio.
#pragma once

#include <vector>

namespace bench {

enum class Goal {
    AtLeast,  // peer time / project time must reach the target (the project is as fast or faster)
    AtMost,   // project time / peer time must stay within the target (the project adds little)
};

enum class Clock { Cpu, Wall };

struct Figure {
    const char* name;
    const char* project;  // benchmark names as registered
    const char* peer;
    Goal goal;
    double target;        // 0: shown without a target
    Clock clock;
    bool lessPauses = false;  // both times less the real time spent in Sleep (the library's pauses, the paced replay's)
};

// Every figure the program knows; figures whose benchmarks did not run are shown as such.
const std::vector<Figure>& AllFigures();

}  // namespace bench
