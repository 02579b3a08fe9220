// Values in Qt's INI notation, as QSettings writes them into a file and reads them back: escapes,
// quoted parts, comma-separated lists and the "@" forms of sizes, points, rectangles, byte arrays
// and streamed variants. Read here from the text a settings file holds, so that no other file is
// needed to read it.
#pragma once

#include <QString>
#include <QVariant>

namespace QtIniNotation {
// The value a settings line's text (all after its "=") holds, as QSettings reads it: a string,
// a list of them, or the type of an "@" form.
QVariant read(const QString& text);
// The section and name of a settings key ("Group/Name"; a key without a group is in "General").
void splitKey(const QString& key, QString& section, QString& name);
} // namespace QtIniNotation
