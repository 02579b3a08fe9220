/*
 * Drives TGlyphPhoto through dithering, marking, extent calculation, painting and the preview
 * form, and checks the outcome from outside. The fixture points the global Laser and LaserSource
 * at its own rig and source, so a call to Mark leaves its motion commands in rig.sent() and its
 * emission state in g_emitting. Marking tests turn small character pictures into photos with one
 * dot row per picture row, which lets positions and pulse counts be worked out by hand. Settings,
 * GirdleHeight, the marking and paint origins and MarkingAborted are globals, so a test has to set
 * them before the call that reads them. The last two tests cover refusal: dot grids that are too
 * large or have no pitch, and picture files that cannot be read.
 */
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/F_PreviewBitmap.h"
#include "marking/engine/F_Wait.h"
#include "marking/engine/LaserSource.h"
#include "marking/engine/Settings.h"
#include "marking/engine/tests/support/EngineRig.h"
#include "platform/testing/PictureFromRows.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace {
// Written by the emission callbacks that SetUp installs. It lives at file level because those
// lambdas capture nothing, so SetUp has to clear it for each test.
bool g_emitting = false;

// Keeps the commands in the order they were sent, which the position checks rely on. The break
// stops a command that matches two prefixes from being listed twice.
QStringList only(const QStringList& all, const QStringList& prefixes) {
    QStringList out;
    for (const QString& c : all)
        for (const QString& p : prefixes)
            if (c.startsWith(p)) {
                out << c;
                break;
            }
    return out;
}
} // namespace

class GlyphPhotoTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        Laser = &rig.make();
        // With no delay configured, Mark runs without user input; the refusal test overrides this
        // to bring the wait box into play.
        rig.registry().writeString("Hardware", "EnableOnDelay", "0");
        source.LaserEmissionOn = [] { g_emitting = true; };
        source.LaserEmissionOff = [] { g_emitting = false; };
        LaserSource = &source;
        g_emitting = false;
        Settings::PhotoResolution = 5;
        SetMarkingOrigin(0, 0);
    }
    // Both globals point into members of this fixture, which are destroyed after TearDown, so they
    // must be cleared first.
    void TearDown() override {
        Laser = nullptr;
        LaserSource = nullptr;
    }
    // A photo of the picture whose dot rows at marking resolution are the picture's own rows.
    std::unique_ptr<TGlyphPhoto> photo(const QImage& img) {
        // Rows times the pitch in micrometres, divided by 1000 for millimetres: 4 rows at 5 um
        // give a girdle of 0.02 mm, which holds exactly 4 dot rows.
        GirdleHeight = img.height() * Settings::PhotoResolution / 1000.0;
        auto p = std::make_unique<TGlyphPhoto>(nullptr, img, 1.0, 0.0);
        p->Dithered(img.width(), img.height(), true);
        return p;
    }

    EngineRig rig;
    TLaserSource source;
    TXYTransform identity;
};

TEST_F(GlyphPhotoTest, DitheredSizeKeepsTheAspect) {
    QImage wide(400, 100, QImage::Format_RGB888);
    wide.fill(Qt::gray);
    TGlyphPhoto p(nullptr, wide, 1.0, 0.0);
    // The unit width is the picture's width over its height, 400 / 100.
    EXPECT_DOUBLE_EQ(p.UnitWidth, 4.0);
    // With the aspect kept, 400 x 100 fits into 200 x 200 at half size, hence 200 x 50. A zero
    // side gives an empty result, and without the aspect the requested size is taken as it is.
    EXPECT_EQ(p.Dithered(200, 200, true).size(), QSize(200, 50));
    EXPECT_EQ(p.Dithered(0, 100, true).size(), QSize(0, 0));
    EXPECT_EQ(p.Dithered(100, 100, false).size(), QSize(100, 100));
}

TEST_F(GlyphPhotoTest, PulseTrainRowsAlternateWithRunInAndBraking) {
    source.FDoesPulseTrain = true;
    // Rows 0 and 2 are even (right to left), row 1 is blank, row 3 is odd (left to right).
    auto p = photo(PictureFromRows({".###.", ".....", "#....", "...#."}));
    p->Mark(identity);
    ASSERT_TRUE(p->Processed);
    EXPECT_FALSE(g_emitting);
    // Unit width 5/4 over 5 dots across, height 1 over 4 rows down; the top row is at y 0.5.
    const double across = 1.25 / 5, down = 0.25;
    // The distance needed to reach speed v at acceleration a is v^2 / (2a), here 0.01 / 10 = 0.001
    // mm, or 10 counts at 10000 counts per mm.
    const double runIn = 0.1 * 0.1 / (2 * 5.0); // photo speed 0.1 mm/s, acceleration 5 mm/s^2
    auto counts = [](double mm) { return QString::number(qRound64(mm * 10000)); };
    const QStringList moves = only(rig.sent(), {"PA "});
    ASSERT_EQ(moves.size(), 3); // the blank row moves nowhere
    // A row moving left starts one run-in to the right of its last dot: 0.75 + 0.001 gives "PA
    // 7510,5000". The row moving right starts one run-in to the left of its first dot: 0.75 -
    // 0.001 gives "PA 7490,-2500".
    EXPECT_EQ(moves[0], "PA " + counts(3 * across + runIn) + "," + counts(0.5));
    EXPECT_EQ(moves[1], "PA " + counts(0 * across + runIn) + "," + counts(0.5 - 2 * down));
    EXPECT_EQ(moves[2], "PA " + counts(3 * across - runIn) + "," + counts(0.5 - 3 * down));
    const QStringList sent = rig.sent();
    // A missing command has index -1, which would pass the order check below, so its presence is
    // checked first.
    EXPECT_GE(sent.indexOf("DPW=0"), 0);
    EXPECT_LT(sent.indexOf("DPW=0"), sent.indexOf(QRegularExpression("PA .*")));
}

TEST_F(GlyphPhotoTest, SinglePulsesWithTheGateInverted) {
    source.FDoesPulseTrain = false;
    Laser->InvertGate = true;
    Settings::TimedPulseWidth = 50;
    auto p = photo(PictureFromRows({"#.#", "..#"}));
    p->Mark(identity);
    // One pulse for each of the three black dots. The inverted gate swaps the bit commands, so a
    // pulse opens with CB1 and closes with SB1, with the 50 of TimedPulseWidth between them.
    EXPECT_EQ(rig.sent().count("CB1;WT50;SB1;IP ,,,1"), 3);
    // Row by row from the left: (0,0), (2,0), (2,1).
    const QStringList moves = only(rig.sent(), {"PA "});
    ASSERT_EQ(moves.size(), 3);
    EXPECT_TRUE(moves[0].startsWith("PA 0,"));
    // Height 1 over two rows puts the second row 0.5 below the top at 0.5, so its y is 0.
    EXPECT_EQ(moves[2].section(',', 1), QString::number(qRound64((0.5 - 0.5) * 10000)));
}

TEST_F(GlyphPhotoTest, AbortAfterAPulseEndsTheRowsAndLeavesTheObjectUnprocessed) {
    source.FDoesPulseTrain = false;
    auto p = photo(PictureFromRows({"##", "##"}));
    // The abort flag is raised while the first pulse command is being answered, so that dot counts
    // as fired and the other three must not follow. "MG " queries get a "0" to read, other
    // commands an empty reply.
    rig.replies([](const QString& c) -> QString {
        if (c.startsWith("SB1;WT"))
            MarkingAborted = true;
        return c.startsWith("MG ") ? "0" : "";
    });
    p->Mark(identity);
    EXPECT_EQ(rig.sent().filter(QRegularExpression("^SB1;WT")).size(), 1);
    EXPECT_FALSE(p->Processed); // three dots were never fired

    EXPECT_FALSE(g_emitting);
    // SetUp does not touch this global, so leaving it raised would carry the abort into the next
    // test.
    MarkingAborted = false;
}

TEST_F(GlyphPhotoTest, RefusedEnableMarksNothingAndSwitchesEmissionOff) {
    rig.registry().writeString("Hardware", "EnableOnDelay", "3");
    InstallWaitBox();
    // Queued before Mark because Mark does not return while it waits. The click is delivered once
    // the wait processes events.
    QTimer::singleShot(0, [] { WaitBox()->BitBtnAbort->click(); });
    auto p = photo(PictureFromRows({"#"}));
    SetMarkingOrigin(0, 0);
    p->Mark(identity);
    EXPECT_FALSE(p->Processed);
    EXPECT_FALSE(g_emitting);
    EXPECT_FALSE(rig.sent().contains("DPW=0"));
    // A refused photo still moves the marking origin on by its width.
    EXPECT_DOUBLE_EQ(MarkingOrigin().X, p->Width());
}

TEST_F(GlyphPhotoTest, ExtentCoversAllCornersUnderAnyMapping) {
    QImage img(2, 1, QImage::Format_RGB888);
    img.fill(Qt::black);
    TGlyphPhoto p(nullptr, img, 1.0, 0.0);
    struct {
        double sy;
    } maps[] = {{1.0}, {-1.0}};
    for (auto m : maps) {
        TXYTransform t;
        t.SetScale(2.0, m.sy);
        SetMarkingOrigin(0, 0);
        // The bounds start inverted, so the first corner replaces both of them.
        TCoord mn{1e300, 1e300}, mx{-1e300, -1e300};
        p.ExtendMarkingRect(t, mn, mx);
        // A 2 x 1 picture is 2 wide and 1 high, so scale 2 spans x from 0 to 4. With sy = -1 top
        // and bottom trade places, yet the bounds must come out the same. The origin advances by
        // the unscaled width, 2.
        EXPECT_DOUBLE_EQ(mn.X, 0.0);
        EXPECT_DOUBLE_EQ(mx.X, 4.0);
        EXPECT_DOUBLE_EQ(mn.Y, -0.5);
        EXPECT_DOUBLE_EQ(mx.Y, 0.5);
        EXPECT_DOUBLE_EQ(MarkingOrigin().X, 2.0);
    }
}

TEST_F(GlyphPhotoTest, PreviewOverlayLightsTheDotsAndIsReusedWhenTheLabelMoves) {
    auto p = photo(PictureFromRows({"#.", ".#"}));
    QImage canvas(50, 50, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    TXYTransform t;
    // Label point (0, 0.5) lands on x = 10 + 0 and y = 20 - 5 = 15. Each dot is 0.5 units wide, or
    // 5 pixels, so the white neighbour starts at x = 15.
    t.SetScale(10, -10);
    t.SetOutTranslation(10, 20);
    {
        // The inner scope ends the painter before the canvas pixels are read.
        QPainter painter(&canvas);
        painter.setPen(Qt::green);
        SetPaintOrigin(0, 0);
        p->Paint(painter, t);
    }
    EXPECT_EQ(QColor(canvas.pixel(10, 15)), QColor(Qt::green)); // dot (0,0) at label (0, 0.5)
    EXPECT_EQ(QColor(canvas.pixel(15, 15)), QColor(Qt::black)); // white dot stays dark
    // This copy shares the overlay's pixel data and keeps it alive, so a rebuilt overlay could not
    // reuse the same address. Equal constBits further down therefore prove that nothing was
    // rebuilt.
    const QImage firstOverlay = p->OverlayWhite;

    t.SetOutTranslation(20, 20); // only moved: the overlay is kept and shifted
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        painter.setPen(Qt::green);
        // Painting advances the paint origin, so it is set back to leave the transform as the only
        // difference between the two passes.
        SetPaintOrigin(0, 0);
        p->Paint(painter, t);
    }
    EXPECT_EQ(p->OverlayWhite.constBits(), firstOverlay.constBits());
    EXPECT_EQ(QColor(canvas.pixel(20, 15)), QColor(Qt::green));
}

TEST_F(GlyphPhotoTest, PreviewFormShowsTheRangeAndTheDots) {
    auto p = photo(PictureFromRows({"#.#.", ".#.#"}));
    TfrmPreviewBitmap form;
    form.GlyphPhoto = p.get();
    int mainPosition = 15;
    form.MainGammaPosition = [&] { return mainPosition; };
    // Stands in for the main window: a position is ten times the gamma, so 20 becomes 2.0. The
    // photo is dithered again at 4 x 2, the size the form's picture is expected to have
    // afterwards.
    form.SetMainGammaPosition = [&](int pos) {
        mainPosition = pos;
        p->UpDate(pos * 0.1, p->RelativeSize, p->Offset);
        p->Dithered(4, 2, true);
    };
    mainPosition = 10;
    form.FormActivate();
    EXPECT_EQ(form.TrackBarGamma->value(), 10);
    // The selection spans 15 and the current position with the lower one first: position 10 gives
    // 10 to 15, position 20 gives 15 to 20.
    EXPECT_EQ(form.TrackBarGamma->SelStart, 10);
    EXPECT_EQ(form.TrackBarGamma->SelEnd, 15);
    form.TrackBarGamma->setValue(20);
    EXPECT_EQ(form.TrackBarGamma->SelStart, 15);
    EXPECT_EQ(form.TrackBarGamma->SelEnd, 20);
    EXPECT_EQ(mainPosition, 20);
    EXPECT_DOUBLE_EQ(p->Gamma, 2.0);
    EXPECT_EQ(form.Image->pixmap().size(), QSize(4, 2));
}

namespace {
// Caps the address space of this (child) process at what it uses now plus `extra` bytes. Not
// under AddressSanitizer, whose shadow memory needs an unbounded address space.
void LimitAddressSpace(long long extra) {
#if !defined(__SANITIZE_ADDRESS__)
    // The first number in statm is the total program size in pages, so it is multiplied by the
    // page size to get bytes.
    long long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = rlim_t(pages * sysconf(_SC_PAGESIZE) + extra);
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_AS, &r);
#else
    (void)extra;
#endif
}
} // namespace

// A dot grid beyond the bound is refused with a message naming the setting, and marking, the
// engraving preview and the live overlay allocate nothing for it: they run in a child whose
// address space holds 256 MB more than it uses, where the grids below need 1 to 2 GB.
TEST_F(GlyphPhotoTest, OversizeDotGridIsRefusedBeforeAnythingIsAllocated) {
    QStringList errors;
    Hooks().ShowError = [&](const QString& t) { errors << t; };
    struct Case {
        QSize picture;
        double girdle, resolution; // mm, um
    } cases[] = {
        {{1, 1}, 0.5, 0.05}, // 10000 x 10000 dots
        {{5000, 1}, 1.0, 5}, // 1000000 x 200 dots
        {{1, 1}, 0.5, 0},    // no pitch at all
        {{1, 1}, 0.5, -5},
    };
    // Unlike photo(), this dithers nothing up front; otherwise the later check that ScaledImg is
    // still null could not hold.
    auto photoOf = [](const Case& c) {
        QImage img(c.picture, QImage::Format_RGB32);
        img.fill(Qt::black);
        GirdleHeight = c.girdle;
        Settings::PhotoResolution = c.resolution;
        return std::make_unique<TGlyphPhoto>(nullptr, img, 1.0, 0.0);
    };
    source.FDoesPulseTrain = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.picture.width() << " x " << c.picture.height() << " at " << c.resolution);
        auto p = photoOf(c);
        int w = -1, h = -1;
        QString why;
        EXPECT_FALSE(p->MarkingDots(w, h, &why));
        EXPECT_TRUE(why.contains("Marking/PhotoResolution")) << why.toStdString();
        rig.clear();
        errors.clear();
        MarkingAborted = false;
        SetMarkingOrigin(0, 0);
        p->Mark(identity);
        EXPECT_EQ(rig.sent(), QStringList());
        // Mark has to show exactly the message that MarkingDots returned, and show it once.
        EXPECT_EQ(errors, QStringList{why});
        EXPECT_TRUE(MarkingAborted);
        EXPECT_FALSE(p->Processed);
        MarkingAborted = false;
    }

    // In this style the child starts the test program afresh and runs this test from its beginning
    // up to EXPECT_EXIT, so the loop above runs there too, before the limit is set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Passes only if the child exits with 0 and prints "refused". Under AddressSanitizer the limit
    // is absent, and the null-image checks alone decide.
    EXPECT_EXIT(
        {
            LimitAddressSpace(256LL << 20);
            bool ok = true;
            for (const Case& c : cases) {
                auto p = photoOf(c);
                MarkingAborted = false;
                p->Mark(identity);
                // Starts as a real 1 x 1 image, so a null image afterwards shows that the call
                // cleared it.
                QImage dots(1, 1, QImage::Format_RGB32);
                ok = ok && !p->MarkingBitmapAssignTo(&dots) && dots.isNull();
                QImage canvas(50, 50, QImage::Format_RGB32);
                QPainter painter(&canvas);
                TXYTransform t;
                t.SetScale(10, -10);
                SetPaintOrigin(0, 0);
                p->Paint(painter, t);
                ok = ok && p->OverlayWhite.isNull() && p->Dithering.ScaledImg.isNull();
            }
            std::fprintf(stderr, ok ? "refused\n" : "dithered\n");
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "refused");
    MarkingAborted = false;
}

// A picture file that cannot be read gives the reason, a picture beyond Qt's allocation limit
// included (which Qt refuses without a word).
TEST_F(GlyphPhotoTest, PictureFilesThatCannotBeReadSaySo) {
    QTemporaryDir dir;
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    // The headers of a 24-bit bitmap of side x side pixels, without its pixels.
    auto bitmapHeaders = [](quint32 side) {
        // The fields must be appended in file order: 14 bytes of file header, then 40 of picture
        // header, which is where the pixel offset 54 comes from.
        QByteArray b("BM");
        auto le32 = [&](quint32 v) {
            // Lowest byte first, as the format requires: 54 becomes 36 00 00 00 in hex.
            for (int i = 0; i < 4; ++i)
                b.append(char((v >> (8 * i)) & 0xFF));
        };
        le32(54 + 3 * side * side);
        le32(0);
        le32(54);
        le32(40);
        le32(side);
        le32(side);
        // The explicit length is needed because the data holds zero bytes, at which a plain string
        // append would stop.
        b.append("\x01\x00\x18\x00", 4); // one plane, 24 bits
        for (int i = 0; i < 6; ++i)
            le32(0);
        return b + QByteArray(64, '\0');
    };
    QImage small(4, 2, QImage::Format_RGB32);
    small.fill(Qt::red);
    const QString good = dir.filePath("good.bmp");
    ASSERT_TRUE(small.save(good));

    struct Case {
        QString file;
        bool loads;
        QString says;
    } cases[] = {
        {good, true, QString()},
        {write("large.bmp", bitmapHeaders(12000)), false, "12000 x 12000"}, // beyond the allocation limit
        {write("huge.bmp", bitmapHeaders(20000)), false, "huge.bmp"},       // beyond what the reader takes
        {write("broken.bmp", "BM not a picture"), false, "broken.bmp"},
        {dir.filePath("missing.bmp"), false, "missing.bmp"},
        {dir.path(), false, dir.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // A 1 x 1 placeholder: a failed load must leave the caller's image alone, so its size has
        // to stay 1 x 1.
        QImage img(1, 1, QImage::Format_RGB32);
        QString why;
        EXPECT_EQ(LoadPhotoPicture(c.file, img, why), c.loads);
        EXPECT_EQ(img.size(), c.loads ? QSize(4, 2) : QSize(1, 1));
        EXPECT_TRUE(why.contains(c.says)) << why.toStdString();
    }
}
