// The command table that drives the core's dispatch and the command reference.
#include "sim/SimCommandTable.h"
#include "sim/tests/support/NoSuchCommand.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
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

bool isWord(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

size_t skipBlanks(const std::string& text, size_t i) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    return i;
}

size_t wordEnd(const std::string& text, size_t i) {
    while (i < text.size() && isWord(text[i]))
        ++i;
    return i;
}

// The handlers a header declares: "bool cmdXxx(Client&" or "bool fbXxx(Client&", blanks allowed
// between the parts.
std::set<std::string> declaredHandlers(const std::string& text) {
    std::set<std::string> found;
    for (size_t at = text.find("bool"); at != std::string::npos; at = text.find("bool", at + 1)) {
        if ((at > 0 && isWord(text[at - 1])) || at + 4 >= text.size() ||
            !std::isspace(static_cast<unsigned char>(text[at + 4])))
            continue;
        const size_t start = skipBlanks(text, at + 4);
        const size_t end = wordEnd(text, start);
        const std::string name = text.substr(start, end - start);
        if (!((name.rfind("cmd", 0) == 0 && name.size() > 3) ||
              (name.rfind("fb", 0) == 0 && name.size() > 2)))
            continue;
        size_t i = skipBlanks(text, end);
        if (i >= text.size() || text[i] != '(')
            continue;
        i = skipBlanks(text, i + 1);
        if (text.compare(i, 7, "Client&") == 0)
            found.insert(name);
    }
    return found;
}

// The handlers a table names: "&I::name".
std::set<std::string> namedHandlers(const std::string& text) {
    std::set<std::string> found;
    for (size_t at = text.find("&I::"); at != std::string::npos; at = text.find("&I::", at + 1)) {
        const size_t end = wordEnd(text, at + 4);
        if (end > at + 4)
            found.insert(text.substr(at + 4, end - at - 4));
    }
    return found;
}
} // namespace

// The core dispatches through the table alone, so a handler the table does not name is never
// called: every handler the core declares is named by a row.
TEST(CommandTable, EveryCoreHandlerHasItsRow) {
    const std::set<std::string> declared = declaredHandlers(sourceText("SimCore.h"));
    const std::set<std::string> named = namedHandlers(sourceText("SimCommandTable.cpp"));
    ASSERT_GT(declared.size(), 10u) << "the handlers' declarations were not found";
    for (const std::string& handler : declared)
        EXPECT_TRUE(named.count(handler)) << handler << " is declared but no command row names it";
}
