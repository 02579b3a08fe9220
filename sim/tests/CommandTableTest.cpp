// The command table that drives the core's dispatch and the command reference.
#include "sim/SimCommandTable.h"
#include "sim/tests/support/NoSuchCommand.h"

#include <gtest/gtest.h>

#include <cstring>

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
