// Splits a text at any of a set of delimiter characters; empty pieces are dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiters);
