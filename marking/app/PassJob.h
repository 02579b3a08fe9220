// What a pass engraves, object by object, so that Continue after a cut pass can tell whether the
// job is still the one that was cut: which objects, in which order, with which texts and sizes,
// placed where on the label, from which template.
#pragma once

#include "marking/engine/Glyphs.h"

#include <QList>
#include <QString>

class QTreeWidget;

// One object of the job as the pass places it (label units: one unit is the girdle height).
struct TJobObject {
    int Level = 0;
    TGlyphKind Kind = TGlyphKind::None;
    QString Node;    // the node's text (a label's text, a logo's name, a space's width)
    QString Content; // what it draws from: a character and its face, a logo file, a picture
    double RelativeSize = 0, UnitWidth = 0, Spacing = 0, Offset = 0;
    double Start = 0;            // where it begins along the label
    TCoord Min{0, 0}, Max{0, 0}; // its ink, placed (no ink: Min above Max)
    size_t Shape = 0;            // its outline's points or its picture's pixels
    bool Processed = false;

    // Its kind, level, texts and shape in one text; the same in another job: the same object.
    QString Key() const;
    bool SameText(const TJobObject& o) const;
    bool SameSize(const TJobObject& o) const;
    bool SamePlace(const TJobObject& o) const;
};

struct TJobIdentity {
    // The templates loaded until then (a template loaded is another job, whatever it holds).
    int TemplateLoads = 0;
    QList<TJobObject> Objects;
};

// The job of the tree as a pass would engrave it now.
TJobIdentity JobIdentityOf(QTreeWidget* tree);
// What differs in `now` from the job `cut` that a pass left unfinished, in words for the operator
// ("an object was added to the job"); empty when it is the same job.
QString JobDifference(const TJobIdentity& cut, const TJobIdentity& now);
