/*
 * Takes a fingerprint of the job in the object tree and puts into words what changed between two
 * of them. JobIdentityOf walks the nodes in order, places each glyph along the label through the
 * shared marking origin and records its texts, sizes, ink box and a hash of its shape.
 * JobDifference compares the fingerprint of the cut pass with a fresh one and returns the first
 * difference it finds. Texts and shapes must match exactly, sizes and places only up to rounding.
 */
#include "PassJob.h"

#include "TaskTree.h"
#include "TemplateXml.h"

#include "marking/engine/GlyphOutline.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/XYTransform.h"

#include <QHash>
#include <QStringList>
#include <QTreeWidget>

#include <cmath>
#include <functional>

namespace {

// Folds value into seed so that the order of the values counts: the same points in another order
// give another hash.
size_t Mix(size_t seed, size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

size_t ShapeOf(TGlyph* g) {
    size_t h = 0;
    if (auto* outline = dynamic_cast<TGlyphOutLine*>(g)) {
        for (int c = 0; c < outline->ContourList->Count(); ++c) {
            const TContour* k = outline->ContourList->GetContour(c);
            // The number of points goes in as well, so that a point moved from the end of one
            // contour to the start of the next changes the hash.
            h = Mix(h, size_t(k->Count()));
            for (int i = 0; i < k->Count(); ++i)
                h = Mix(Mix(h, std::hash<double>()((*k)[i].X)), std::hash<double>()((*k)[i].Y));
        }
    } else if (auto* photo = GlyphOfKind<TGlyphPhoto>(g)) {
        const QImage& p = photo->Bitmap;
        h = Mix(Mix(size_t(p.width()), size_t(p.height())),
                size_t(qHashBits(p.constBits(), size_t(p.sizeInBytes()))));
        h = Mix(h, std::hash<double>()(photo->Gamma));
    }
    return h;
}

QString ContentOf(TGlyph* g) {
    if (auto* c = GlyphOfKind<TGlyphChar>(g))
        return QString(QChar(c->UniCode)) + '|' + c->FontName + '|' + QString::number(c->FontStyle);
    if (auto* logo = GlyphOfKind<TGlyphLogo>(g))
        return logo->FileName;
    if (auto* photo = GlyphOfKind<TGlyphPhoto>(g))
        return photo->Filename;
    if (auto* text = GlyphOfKind<TGlyphString>(g))
        return text->TextLabel + '|' + text->FontName + '|' + QString::number(text->FontStyle);
    if (auto* symbols = GlyphOfKind<TGlyphWideString>(g))
        return symbols->WideLabel + '|' + symbols->FontName + '|' + QString::number(symbols->FontStyle);
    return QString();
}

int LevelOf(const QTreeWidgetItem* n) {
    int level = 0;
    for (const QTreeWidgetItem* p = n->parent(); p; p = p->parent())
        ++level;
    return level;
}

// Two numbers of the job are the same when they differ by rounding only.
bool Near(double a, double b) {
    // The tolerance grows with the numbers but does not fall below 1e-9: at 1000 it is 1e-6, so
    // 1000 and 1000.0000005 are the same, while at 0.5 it stays 1e-9.
    return std::abs(a - b) <= 1e-9 * std::max(1.0, std::max(std::abs(a), std::abs(b)));
}

bool Near(const TCoord& a, const TCoord& b) {
    return Near(a.X, b.X) && Near(a.Y, b.Y);
}

// The node's text names the object already (Label "GIA 12", char "G", Space 50.0%).
QString Named(const TJobObject& o) {
    return o.Node;
}

} // namespace

// Sizes, place and the Processed flag are left out on purpose: an object that was resized or moved
// is still the same object, and JobDifference can then say what happened to it.
QString TJobObject::Key() const {
    return QString::number(Level) + '|' + QString::number(int(Kind)) + '|' + Node + '|' + Content + '|' +
           QString::number(qulonglong(Shape));
}

bool TJobObject::SameText(const TJobObject& o) const {
    return Key() == o.Key();
}

bool TJobObject::SameSize(const TJobObject& o) const {
    // Only the width and height of the ink box are compared, so a mere shift is left to SamePlace.
    return Near(RelativeSize, o.RelativeSize) && Near(UnitWidth, o.UnitWidth) && Near(Spacing, o.Spacing) &&
           Near(Offset, o.Offset) && Near(Max.X - Min.X, o.Max.X - o.Min.X) &&
           Near(Max.Y - Min.Y, o.Max.Y - o.Min.Y);
}

bool TJobObject::SamePlace(const TJobObject& o) const {
    return Near(Start, o.Start) && Near(Min, o.Min) && Near(Max, o.Max);
}

TJobIdentity JobIdentityOf(QTreeWidget* tree) {
    TJobIdentity job;
    job.TemplateLoads = TemplateLoadCount;
    // Placed as the pass places them: from the label's left end, each after the one before.
    double width = 0;
    const QList<QTreeWidgetItem*> nodes = NodesInOrder(tree);
    for (QTreeWidgetItem* n : nodes)
        if (TGlyph* g = GlyphOfNode(n))
            width += g->Width();
    const TCoord saved = MarkingOrigin();
    // Half the total width to the left puts the middle of the label at 0: widths 2, 3 and 1 add up
    // to 6, so the first object begins at -3.
    SetMarkingOrigin(-width / 2, 0);
    const TXYTransform unit;
    for (QTreeWidgetItem* n : nodes) {
        TGlyph* g = GlyphOfNode(n);
        if (!g)
            continue;
        TJobObject o;
        o.Level = LevelOf(n);
        o.Kind = g->Kind();
        o.Node = n->text(0);
        o.Content = ContentOf(g);
        o.RelativeSize = g->RelativeSize;
        o.UnitWidth = g->UnitWidth;
        o.Spacing = g->Spacing;
        o.Offset = g->Offset;
        // Must be read before ExtendMarkingRect: the loop does not advance the origin itself and
        // leaves that to the call.
        o.Start = MarkingOrigin().X;
        // The box starts inside out, so that the first ink point can replace both corners.
        o.Min = {1.0E300, 1.0E300};
        o.Max = {-1.0E300, -1.0E300};
        g->ExtendMarkingRect(unit, o.Min, o.Max);
        o.Shape = ShapeOf(g);
        o.Processed = g->Processed;
        job.Objects << o;
    }
    // The origin is shared with other code, so the borrowed value must be put back before
    // returning.
    MarkingOrigin() = saved;
    return job;
}

// The order of the checks matters. The label is centred, so one added or resized object also moves
// its neighbours; were places compared before counts, texts and sizes, the operator would be told
// of the movement and not of its cause.
QString JobDifference(const TJobIdentity& cut, const TJobIdentity& now) {
    if (now.TemplateLoads != cut.TemplateLoads)
        return "a template was loaded";
    const QList<TJobObject>&a = cut.Objects, &b = now.Objects;
    // Added or deleted: the objects common to both, from either end, leave the rest.
    if (a.size() != b.size()) {
        const bool added = b.size() > a.size();
        const QList<TJobObject>& more = added ? b : a;
        const QList<TJobObject>& fewer = added ? a : b;
        qsizetype first = 0;
        // With A B C cut and A X B C now, the scan stops at 1 and names X. If all of the shorter
        // list matches, first is its size, which is still a valid index in the longer one.
        while (first < fewer.size() && fewer[first].SameText(more[first]))
            ++first;
        const QString which = Named(more[first]);
        return added ? which + " was added to the job" : which + " was deleted from the job";
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].SameText(b[i]))
            continue;
        // The same objects in another order, or one of them changed.
        QStringList before, after;
        for (qsizetype j = 0; j < a.size(); ++j) {
            before << a[j].Key();
            after << b[j].Key();
        }
        // Equal sorted keys mean the same objects in another order: A B C turned into B A C
        // reports that B now stands where A stood. Otherwise the object at i itself was changed.
        before.sort();
        after.sort();
        if (before == after)
            return "the order of the objects changed (" + Named(b[i]) + " now stands where " + Named(a[i]) +
                   " stood)";
        return Named(a[i]) + " was changed to " + Named(b[i]);
    }
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!a[i].SameSize(b[i]))
            return "the size of " + Named(b[i]) + " changed";
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!a[i].SamePlace(b[i]))
            return Named(b[i]) + " moved on the label";
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].Processed != b[i].Processed)
            return Named(b[i]) + (b[i].Processed ? " counts as engraved" : " counts as not engraved") +
                   " since the pass was cut short";
    return QString();
}
