// One line of the ratio table: a project benchmark, its peer and the target ratio.
#pragma once

#include <vector>

namespace bench {

enum class Goal {
    AtLeast,  // peer time / project time must reach the target (the project is as fast or faster)
    AtMost,   // project time / peer time must stay within the target (the project adds little)
};

enum class Clock { Cpu, Wall };

// Between two idle runs the median of one figure moves by up to about 14 % (the machine's state drifts
// between runs more than within one), more than its interval shows. A verdict therefore asks for a margin
// beyond that drift, unless a figure is measured so that its own drift is known to be smaller.
constexpr double kRunDrift = 0.15;

struct Figure {
    const char* name;
    const char* project;  // benchmark names as registered
    const char* peer;
    Goal goal;
    double target;        // 0: shown without a target
    Clock clock;
    bool lessPauses = false;  // both sides' times less the real time they spent in Sleep (their "_paused" counters)
    double runDrift = kRunDrift;  // the margin by which the interval must clear the target for "yes" or "NO"
};

// Every figure the program knows; figures whose benchmarks did not run are shown as such.
const std::vector<Figure>& AllFigures();

}  // namespace bench
