// The sandbox that reads script object literals: its shared time limit and its list readers.
#include "commlib/ScriptLiteral.h"
#include "platform/testing/EnsureApplication.h"
#include "platform/testing/TestTime.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

class ScriptLiteralTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication("commlib_ScriptLiteralTest"); }
};

TEST_F(ScriptLiteralTest, ReadersOfOneTextShareOneTimeLimitOfEvaluation) {
    {
        ScriptLiteral::TimeLimit limit(300);
        ScriptLiteral hanging("{ get x() { for (;;); } }");
        EXPECT_TRUE(hanging.value("o.x").isUndefined());
        ScriptLiteral next("{ y: 1 }");
        EXPECT_TRUE(next.expired());
        EXPECT_TRUE(next.value("o.y").isUndefined());
    }
    {
        // Only evaluating counts: the time a connection takes between two reads does not.
        // (A limit that no evaluation of these texts comes near, even on a busy machine; the pause
        // between the reads passes it.)
        const int limitMs = testtime::scaled(2000);
        ScriptLiteral::TimeLimit limit(limitMs);
        ScriptLiteral before("{ y: 1 }");
        QThread::msleep(unsigned(limitMs + 1000));
        ScriptLiteral after("{ y: 2 }");
        EXPECT_EQ(after.value("o.y").toInt(), 2);
        EXPECT_EQ(before.value("o.y").toInt(), 1);
    }
}

TEST_F(ScriptLiteralTest, ListsGiveTheEntriesTheyHold) {
    ScriptLiteral lists("{ a: [ , 'x', 3, 'y'], b: {length: 5, 0: 'no'}, c: 'text',"
                        " far: (function () { var a = []; a[100000000] = 'z'; return a; })(),"
                        " d: [{k: 1}, null, {j: 'two'}] }");
    EXPECT_EQ(lists.strings("o.a"), (QStringList{"x", "y"}));
    EXPECT_EQ(lists.strings("o.a", 1), QStringList{"x"});
    EXPECT_TRUE(lists.strings("o.b").isEmpty());
    EXPECT_TRUE(lists.strings("o.c").isEmpty());
    EXPECT_TRUE(lists.strings("o.missing.deeper").isEmpty());
    EXPECT_EQ(lists.strings("o.far"), QStringList{"z"});
    const QList<QStringList> rows = lists.records("o.d", {"k", "j"});
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], (QStringList{"1", QString()}));
    EXPECT_TRUE(rows[0][1].isNull() && rows[1][0].isNull() && rows[1][1].isNull());
    EXPECT_EQ(rows[2][1], "two");
    EXPECT_TRUE(lists.records("o.b", {"k"}).isEmpty());
}

// An object of more entries than the bound is refused before the engine sees it (the engine's time
// grows with the square of an object's keys); commas of strings, comments, arrays and calls count
// for no object.
TEST_F(ScriptLiteralTest, CrowdedObjectsAreRefusedUnevaluated) {
    auto object = [](int entries, const QString& filler = QString()) {
        QString t = "{ a: 'x',\n b: {";
        for (int i = 0; i < entries; ++i)
            t += QString("k%1: 1, ").arg(i) + filler;
        return t + "} }";
    };
    const int bound = ScriptLiteral::maxObjectEntries;
    const struct {
        const char* name;
        QString text;
        bool refused;
    } rows[] = {
        {"at the bound", object(bound), false},
        {"past the bound", object(bound + 1), true},
        {"commas in strings", object(10, "s: 'a,b,c', t: \"d,e\", u: `f,g`, "), false},
        {"an array of many entries", "{ a: 'x', b: [" + QString("1,").repeated(3 * bound) + "] }", false},
        {"commas in comments",
         "{ a: 'x', /* " + QString(",").repeated(2 * bound) + " */ b: 1 // " +
             QString(",").repeated(2 * bound) + "\n}",
         false},
        {"a call's arguments", "{ a: 'x', b: Math.max(" + QString("1,").repeated(2 * bound) + "1) }", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ScriptLiteral literal(r.text, 60000);
        if (r.refused) {
            EXPECT_TRUE(literal.result.isError());
            EXPECT_EQ(literal.result.toString(),
                      QString("RangeError: an object holds more than %1 entries").arg(bound));
            EXPECT_EQ(literal.result.property("lineNumber").toInt(), 2);
            EXPECT_TRUE(literal.value("o.a").isUndefined());
        } else {
            EXPECT_FALSE(literal.result.isError()) << literal.result.toString().toStdString();
            EXPECT_EQ(literal.value("o.a").toString(), "x");
        }
    }
}
