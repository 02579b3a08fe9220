// The command table that drives the core's dispatch and the command reference.
#include "sim/SimCommandTable.h"
#include "sim/tests/support/NoSuchCommand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

using movrasim::CommandEntry;
using movrasim::CommandHome;

// Lookups search the table by halves, and a name the core answers needs a handler to answer it.
TEST(CommandTable, SortedUniqueAndEveryCoreCommandHandled) {
    const auto& table = movrasim::commandTable();
    ASSERT_FALSE(table.empty());
    for (size_t i = 0; i < table.size(); ++i) {
        const CommandEntry& e = table[i];
        if (i > 0) {
            EXPECT_LT(std::strcmp(table[i - 1].name, e.name), 0) << e.name;
        }
        EXPECT_EQ(movrasim::findCommand(e.name), &e) << e.name;
        if (e.home == CommandHome::Core) {
            EXPECT_TRUE(e.core || e.fallback) << e.name;
        }
        EXPECT_TRUE(*e.title && *e.syntax && *e.text) << e.name;
    }
    EXPECT_EQ(movrasim::findCommand(simtest::kNoSuchCommand), nullptr);
}

namespace {
std::string sourceText(const std::string& file) {
    std::ifstream in(std::string(MOVRASIM_SOURCE_DIR) + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
    std::set<std::string> found;
    for (auto m = std::sregex_iterator(text.begin(), text.end(), pattern); m != std::sregex_iterator(); ++m)
        found.insert((*m)[1]);
    return found;
}
} // namespace

// The core dispatches through the table alone, so a handler the table does not name is never
// called: every handler the core declares is named by a row.
TEST(CommandTable, EveryCoreHandlerHasItsRow) {
    const std::set<std::string> declared =
        matches(sourceText("SimCore.h"), std::regex(R"(bool\s+((?:cmd|fb)\w+)\s*\(\s*Client&)"));
    const std::set<std::string> named =
        matches(sourceText("SimCommandTable.cpp"), std::regex(R"(&I::(\w+))"));
    ASSERT_GT(declared.size(), 10u) << "the handlers' declarations were not found";
    for (const std::string& handler : declared)
        EXPECT_TRUE(named.count(handler)) << handler << " is declared but no command row names it";
}
