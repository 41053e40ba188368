// Values of a setting that can turn a security check off, with whether the check stays on: only an
// explicit off value (0, no, false in any case, blanks around it) turns it off. Each reader of such a
// setting runs this table through its own file format.
#pragma once

namespace switchcases {

struct OffSwitchCase {
  const char* value;
  bool checkOn;
};

inline constexpr OffSwitchCase kOffSwitchCases[] = {
    {"0", false},      {"no", false},    {"NO", false},    {"false", false}, {"False", false},
    {"FALSE", false},  {" false ", false}, {"\tno\t", false}, {"  0", false},
    {"1", true},       {"2", true},      {"-1", true},     {"00", true},     {"0x0", true},
    {"true", true},    {"TRUE", true},   {"on", true},     {"off", true},    {"yes", true},
    {"", true},        {"   ", true},    {"flase", true},  {"no way", true}, {"falsely", true},
    {"n", true},       {"0 0", true},
};

}  // namespace switchcases
