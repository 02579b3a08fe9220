// The buses' rows and the connection options that follow from them: what the compiler cannot hold
// (MovraOpen.cpp holds the count, the order and the one bus without a prefix).
#include "commlib/ConnectionSettings.h"
#include "commlib/Movra.h"
#include "commlib/MovraBus.h"
#include "commlib/tests/support/PrintBus.h"

#include <gtest/gtest.h>

#include <QString>

#include <set>
#include <string>

namespace {
unsigned bit(MovraBus bus) {
    return 1u << unsigned(bus);
}
} // namespace

// Every bus's prefix leads to that bus in either case, so no prefix hides another's; an address
// that no prefix claims goes to the one bus without a prefix.
TEST(BusKinds, EveryPrefixNamesItsOwnBus) {
    const MovraBusKind* catchAll = nullptr;
    for (const MovraBusKind& kind : movraBusKinds()) {
        EXPECT_EQ(&movraBusKind(kind.bus), &kind) << kind.name;
        // Checked here, not at compile time: a sanitizer build cannot compare a function's address
        // in a constant expression.
        EXPECT_TRUE(kind.open && kind.discover) << kind.name << " lacks its opening or discovery";
        if (!kind.prefix) {
            catchAll = &kind;
            continue;
        }
        const QString prefix(kind.prefix);
        for (const QString& address : {prefix + "1", prefix.toLower() + "12", prefix + "255 19200"})
            EXPECT_EQ(Movra::busOf(address.toStdString()), kind.bus) << address.toStdString();
    }
    ASSERT_NE(catchAll, nullptr);
    // (an address some bus's prefix claims is that bus's, as above)
    const auto claimed = [](const QString& address) {
        for (const MovraBusKind& kind : movraBusKinds())
            if (kind.prefix && address.startsWith(kind.prefix, Qt::CaseInsensitive))
                return true;
        return false;
    };
    for (const char* address : {"10.0.0.1", "controller.local", "USB0", "", "127.0.0.1 -udp"})
        if (!claimed(address)) {
            EXPECT_EQ(Movra::busOf(address), catchAll->bus) << address;
        }
}

// Each option is in the option help or says why not; a shown one has its text and applies to a
// bus, at a place of its own.
TEST(BusKinds, EveryOptionHasItsHelpRow) {
    std::set<int> places;
    for (const ConnectionOption& o : connectionOptions()) {
        const std::string word = *o.word ? o.word : "(baud rate)";
        if (o.notInHelp) {
            EXPECT_EQ(o.helpRow, 0) << word << " is left out of the help and has a row there";
            continue;
        }
        EXPECT_GT(o.helpRow, 0) << word << " has no row in the option help and says no reason";
        EXPECT_TRUE(o.helpName && *o.helpName && o.helpSyntax && *o.helpSyntax) << word;
        EXPECT_NE(o.buses(), 0u) << word << " applies to no bus";
        EXPECT_TRUE(places.insert(o.helpRow).second) << word << " shares its place in the help";
    }
}

// The buses of an option are exactly those whose rows have every trait it needs: read from the
// rows themselves, so a new bus with the right traits gets its options without a line here.
TEST(BusKinds, OptionsApplyToTheBusesWithTheirTraits) {
    unsigned every = 0, traits = 0;
    for (const MovraBusKind& kind : movraBusKinds()) {
        every |= bit(kind.bus);
        traits |= kind.traits;
    }
    EXPECT_EQ(movraBusesWith(0), every);
    for (const ConnectionOption& o : connectionOptions()) {
        const std::string word = *o.word ? o.word : "(baud rate)";
        // A trait no bus has leaves the option on no bus at all.
        EXPECT_EQ(o.appliesTo & ~traits, 0u) << word << " needs a trait no bus has";
        for (const MovraBusKind& kind : movraBusKinds())
            EXPECT_EQ((o.buses() & bit(kind.bus)) != 0, kind.has(o.appliesTo))
                << word << " on " << ::testing::PrintToString(kind.bus);
    }
}

// What the present buses are like: a serial line takes a baud rate, a network host has ports, a
// command protocol and a data channel, and program messages can be switched off on both; the chooser
// asks a network host or a PCI card its model, never a serial port. (A new bus adds its own line.)
TEST(BusKinds, TheBusesHaveTheirTraits) {
    using namespace movrabus;
    const struct {
        MovraBus bus;
        unsigned traits;
    } cases[] = {{MovraBus::Ethernet, NetworkHost | MessageSwitch | Probed},
                 {MovraBus::Serial, TakesBaud | MessageSwitch},
                 {MovraBus::Pci, Probed}};
    for (const auto& c : cases)
        EXPECT_EQ(movraBusKind(c.bus).traits, c.traits) << ::testing::PrintToString(c.bus);
}
