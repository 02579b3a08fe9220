#include "MachineFixture.h"

#include "sim/SimCommandTable.h"

namespace movrasim::testing {
namespace {

using CommandLanguage = MachineTest;

TEST_F(CommandLanguage, VariablesAssignAndRead) {
    run("REZZ=0;V = 3;FR=0.25;V2 = V + FR;K1=@COS[60]*(2+2)");
    struct {
        const char* query;
        const char* reply;
    } const cases[] = {
        {"MG V2", " 3.2500\r\n"},     {"V2=?", " 3.2500\r\n"},           {"V2=", " 3.2500\r\n"},
        {"MG K1", " 2.0000\r\n"},     {"REZZ={Z10}", "0\r\n"},           {"MG REZZ{Z10}", "0\r\n"},
        {"MG -V{F3.2}", "-3.00\r\n"}, {"MG \"V=\", V", "V= 3.0000\r\n"}, {"MG V*2-1", " 5.0000\r\n"},
        {"MG V>2", " 1.0000\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ok(c.query), c.reply) << c.query;
    ok("REZZ = 1");
    EXPECT_EQ(ok("REZZ={Z10}"), "1\r\n");
    double v = 0;
    ASSERT_TRUE(m.variable("REZZ", v));
    EXPECT_EQ(v, 1);
    for (const char* bad : {"X1=2+", "MG V{Q3}", "MG \"open"})
        EXPECT_EQ(send(bad), SimResult::Error) << bad;
    for (int i = 0; i < 520; ++i)
        send("N" + std::to_string(i) + "=1");
    EXPECT_EQ(send("MANY=1"), SimResult::Error); // the table is full
    EXPECT_EQ(send("V=4"), SimResult::Done);     // existing ones can still change
    EXPECT_EQ(send("X1=" + std::string(100000, '(') + "1" + std::string(100000, ')')), SimResult::Error);
    EXPECT_EQ(send("X1=" + std::string(100000, '-') + "1"), SimResult::Error);
    EXPECT_EQ(ok("MG " + std::string(50, '(') + "2" + std::string(50, ')') + "*3"), " 6.0000\r\n");
    for (const char* unknown : {"MG NOSUCH", "NOSUCH=?", "MG 1/0"})
        EXPECT_EQ(send(unknown), SimResult::NotMine) << unknown; // left to the core's own names
}

TEST_F(CommandLanguage, OutputsAndInputs) {
    run("SB2;SB4;SB5;CB2;SB1;CB1");
    EXPECT_EQ(m.outputs(), 0x18u);
    EXPECT_EQ(ok("MG @OUT[4]"), " 1.0000\r\n");
    EXPECT_EQ(ok("MG @OUT[2]"), " 0.0000\r\n");
    EXPECT_EQ(ok("MG _OP0"), " 24.0000\r\n");
    ok("OP 255");
    EXPECT_EQ(m.outputBits(), 255u);
    EXPECT_EQ(send("SB 33"), SimResult::Error);

    m.setInput(3, true);
    m.setInput(9, true);
    EXPECT_EQ(m.inputs(), 0x104u);
    EXPECT_EQ(ok("MG @IN[3]"), " 1.0000\r\n");
    EXPECT_EQ(ok("MG @IN[2]"), " 0.0000\r\n");
    EXPECT_EQ(ok("TI"), " 4\r\n");
    EXPECT_EQ(ok("TI1"), " 1\r\n");
    EXPECT_EQ(ok("MG _TI1"), " 1.0000\r\n");
}

// Every row of the command table that sends a command to the machine finds a handler there: without
// one the machine leaves the command to the core, which refuses it as unknown, where the reference
// would describe it. Each kind is tried in the form its rows are typed in, on a machine of its own.
TEST(MachineCommandRows, EveryRowTheTableGivesTheMachineHasAHandler) {
    int rows = 0;
    for (const CommandEntry& e : commandTable()) {
        const std::string name = e.name;
        std::vector<std::string> forms;
        switch (e.home) {
        case CommandHome::MachineMotion:
            forms = {name + "A"};
            break;
        case CommandHome::MachineParameter:
            forms = {name + "A=?", name + "A=0"};
            break;
        case CommandHome::MachineOther:
            forms = {name + " 0"};
            break;
        case CommandHome::MachineShape:
            forms = {name + "[0]=0"};
            break;
        case CommandHome::Core:
        case CommandHome::Prelude:
            continue;
        }
        ++rows;
        for (const std::string& form : forms) {
            SimMachine machine(MachineOptions{1.0, true});
            SimReply reply;
            const SimResult r = machine.handle(form, reply);
            EXPECT_NE(r, SimResult::NotMine) << form;
            if (form.back() == '?') {
                EXPECT_EQ(r, SimResult::Value) << form << " " << reply.errorText;
            }
        }
    }
    EXPECT_GT(rows, 50);
}

// The converse: a name the machine's handlers take needs its row in the command table; without one
// dispatch never brings the command there (dead code the reference does not describe). Every
// two-letter name is tried in each kind's forms, on a machine of its own. (The axis reports answer
// any name the machine keeps per axis, so a row's kind is not asked here.)
TEST(MachineCommandRows, EveryNameTheMachineHandlesHasItsRow) {
    const struct {
        CommandHome home;
        std::vector<std::string> forms; // "@@" stands for the name
    } kinds[] = {
        {CommandHome::MachineMotion, {"@@", "@@A"}},
        {CommandHome::MachineOther, {"@@ 0", "@@ 1"}},
        // only settings: a query ("@@A=?") reads any of the axis's reports, as an operand may
        {CommandHome::MachineParameter, {"@@A=0", "@@ 1"}},
    };
    int handled = 0;
    for (char a = 'A'; a <= 'Z'; ++a)
        for (char b = 'A'; b <= 'Z'; ++b) {
            const std::string name{a, b};
            for (const auto& kind : kinds)
                for (std::string form : kind.forms) {
                    form.replace(0, 2, name);
                    SimMachine machine(MachineOptions{1.0, true});
                    SimReply reply;
                    if (machine.handleAs(kind.home, form, reply) == SimResult::NotMine)
                        continue;
                    ++handled;
                    EXPECT_NE(findCommand(name), nullptr)
                        << form << " is handled by the machine but has no command row";
                }
        }
    EXPECT_GT(handled, 50);
}

TEST_F(CommandLanguage, SetupCommandsOfTheMarkingEngineAreAccepted) {
    for (const char* c : {"MT -2,-2,-2,-2",
                          "LC 1,1,1,1",
                          "AG 1,1,2,0",
                          "CN -1",
                          "CN ,1",
                          "MT ,,,2",
                          "CE 3",
                          "GAW=S",
                          "GMW=1",
                          "DC 67107840,67107840,67107840",
                          "HM",
                          "LC ,,1",
                          "EAX",
                          "EM 5000,0",
                          "EP 100,0",
                          "SHXZ",
                          "GRW=0.2",
                          "VS 2000",
                          "VA 20000",
                          "VD 20000",
                          "LM XY",
                          "CS",
                          "STS",
                          "ST SXYZW",
                          "STXYZ",
                          "AB",
                          "MO",
                          "SH"})
        EXPECT_EQ(send(c), SimResult::Done) << c;
    EXPECT_EQ(ok("MT ?,?,?,?"), "-2.0000,-2.0000,-2.0000, 2.0000\r\n");
    EXPECT_EQ(ok("GRW=?"), " 0.2000\r\n");
}

} // namespace
} // namespace movrasim::testing
