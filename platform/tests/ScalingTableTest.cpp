// The scaling table's own judgement: a reader whose time grows as the square of its input reads far
// past the bound, and a reader that dies or throws in its child gives a failure that names it rather
// than a figure.
#include "platform/testing/ScalingTable.h"

#include <cstdlib>
#include <stdexcept>

namespace {

// Compares every byte with every earlier one.
QString readQuadratic(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "cannot open";
    const QByteArray bytes = f.readAll();
    volatile long long same = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        for (qsizetype j = 0; j < i; ++j)
            same = same + (bytes[i] == bytes[j]);
    return QString();
}

struct Inputs {
    QTemporaryDir dir;
    std::array<QString, 2> paths;
    explicit Inputs(int n) {
        for (int k = 0; k < 2; ++k) {
            paths[size_t(k)] = dir.filePath(k == 0 ? "small" : "large");
            QFile f(paths[size_t(k)]);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(k == 0 ? n : n * scaling::factor, 'x'));
        }
    }
};

TEST(ScalingTable, SquareTimeReadsPastTheBound) {
    Inputs inputs(1500);
    const auto quadratic = scaling::measure(readQuadratic, inputs.paths);
    for (const scaling::Measured& each : quadratic) {
        ASSERT_TRUE(each.ok) << each.failure;
        EXPECT_EQ(each.outcome, "");
    }
    if (!scaling::costJudged())
        GTEST_SKIP() << "this build does not judge time";
    EXPECT_GT(quadratic[1].seconds / quadratic[0].seconds, scaling::maxRatio);
}

TEST(ScalingTable, AReaderThatDiesOrThrowsIsAFailureNotAFigure) {
    if (!scaling::costJudged())
        GTEST_SKIP() << "this build reads in its own process";
    Inputs inputs(100);
    const auto died = scaling::measure([](const QString&) -> QString { std::abort(); }, inputs.paths);
    const auto threw = scaling::measure(
        [](const QString& path) -> QString {
            if (path.endsWith("large"))
                throw std::runtime_error("too large");
            return QString();
        },
        inputs.paths);
    for (int k = 0; k < 2; ++k) {
        EXPECT_FALSE(died[size_t(k)].ok);
        EXPECT_EQ(died[size_t(k)].failure, "ended by signal 6");
        EXPECT_FALSE(threw[size_t(k)].ok);
        EXPECT_EQ(threw[size_t(k)].failure, "threw: too large");
    }
}

} // namespace
