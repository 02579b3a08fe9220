// The tests' own way of starting helper programs: what the child's environment holds, and that a
// held child still ends when the test ends it.
#include "platform/testing/TestChild.h"

#include <QFile>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

// "NAME=value" sets one variable, "NAME" alone leaves one out; everything else is the test's own.
TEST(TestChild, EnvironmentChangesOnlyTheNamedVariables) {
    ::setenv("TESTCHILD_KEPT", "kept", 1);
    ::setenv("TESTCHILD_LEFT_OUT", "there", 1);
    QTemporaryFile out;
    ASSERT_TRUE(out.open());
    TestChild child;
    TestChild::Setup setup;
    setup.env = {"TESTCHILD_SET=new", "TESTCHILD_LEFT_OUT"};
    setup.out = out.handle();
    ASSERT_TRUE(child.Start(
        {"sh", "-c", "echo \"$TESTCHILD_KEPT/$TESTCHILD_SET/${TESTCHILD_LEFT_OUT-unset}/${PATH:+path}\""},
        setup));
    EXPECT_EQ(child.Finish(), 0);
    QFile said(out.fileName());
    ASSERT_TRUE(said.open(QIODevice::ReadOnly));
    EXPECT_EQ(said.readAll().trimmed().toStdString(), "kept/new/unset/path");
    ::unsetenv("TESTCHILD_KEPT");
    ::unsetenv("TESTCHILD_LEFT_OUT");
}

// A held (stopped) child takes the signal that ends it, rather than holding it until the bound.
TEST(TestChild, HeldChildEndsWhenSignalled) {
    TestChild child;
    ASSERT_TRUE(child.Start({"sleep", "600"}));
    ASSERT_TRUE(child.Hold());
    EXPECT_TRUE(child.Running());
    EXPECT_TRUE(child.Signal(SIGTERM, 30000)); // returns as soon as it ended
    EXPECT_FALSE(child.ExitedNormally());
}

} // namespace
