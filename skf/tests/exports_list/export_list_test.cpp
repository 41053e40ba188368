// The library exports exactly the SKF_ and VLF_ functions of its interface, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace {

std::string source_file(const char* path) {
    const char* root = std::getenv("SUITE_SOURCE_DIR");
    // Falls back to the current directory, so without the variable the tests must start from the
    // source root.
    return std::string(root ? root : ".") + "/" + path;
}

// A file that cannot be opened gives an empty set, which the size check in the first test catches.
// Duplicate lines collapse in the set.
std::set<std::string> expected_names() {
    std::ifstream in(source_file("skf/tests/exports_list/export_names.txt"));
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.insert(line);
    return names;
}

std::set<std::string> defined_dynamic_symbols(const std::string& library) {
    std::set<std::string> names;
    FILE* pipe = popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
    // An empty set then makes the caller report every expected name as missing.
    if (!pipe) return names;
    char line[1024];
    while (std::fgets(line, sizeof(line), pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // The name is what follows the last space: "0000000000001130 T SKF_GenRandom" gives
        // SKF_GenRandom.
        const size_t space = text.rfind(' ');
        const std::string name = space == std::string::npos ? text : text.substr(space + 1);
        // Version nodes of the map are not functions.
        if (!name.empty() && text.find(" A ") == std::string::npos) names.insert(name);
    }
    pclose(pipe);
    return names;
}

TEST(ExportList, ExactlyTheInterfaceNames) {
    const std::set<std::string> expected = expected_names();
    ASSERT_EQ(expected.size(), 183u);
    size_t skf = 0, vlf = 0;
    // Whatever lacks the SKF_ prefix counts as vlf.
    for (const auto& n : expected) (n.rfind("SKF_", 0) == 0 ? skf : vlf)++;
    EXPECT_EQ(skf, 150u);
    EXPECT_EQ(vlf, 33u);

    const std::set<std::string> actual = defined_dynamic_symbols(VELKA_BRIO_PCSC_PATH);
    // One loop finds missing names, the other surplus ones, so each difference is reported by
    // name.
    for (const auto& n : expected) EXPECT_TRUE(actual.count(n)) << "missing: " << n;
    for (const auto& n : actual) EXPECT_TRUE(expected.count(n)) << "unexpected: " << n;
}

// Hosts compile against the public header: it declares every export, and nothing else.
TEST(ExportList, PublicHeaderDeclaresExactlyTheInterfaceNames) {
    std::ifstream in(source_file("skf/include/tokensuite/skf.h"));
    ASSERT_TRUE(in.good());
    const std::string lead = "SKF_API ULONG ";
    std::set<std::string> declared;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(lead, 0) == 0) declared.insert(line.substr(lead.size(), line.find('(') - lead.size()));
    EXPECT_EQ(declared, expected_names());
}

}  // namespace
