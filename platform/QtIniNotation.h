// Values in Qt's INI notation, as QSettings writes them into a file and reads them back: escapes,
// quoted parts, comma-separated lists and the "@" forms of sizes, points, rectangles, byte arrays
// and streamed variants. Read and written here as the text a settings file holds, so that no other
// file is needed (QSettings can only read and write a file of its own).
#pragma once

#include <QString>
#include <QVariant>

namespace QtIniNotation {
// The value a settings line's text (all after its "=") holds, as QSettings reads it: a string,
// a list of them, or the type of an "@" form.
QVariant read(const QString& text);
// The text QSettings writes after "name=" for a value (escaped, quoted where needed; a list as
// its entries joined by ", ").
QString write(const QVariant& value);
// The section and name of a settings key ("Group/Name"; a key without a group is in "General").
void splitKey(const QString& key, QString& section, QString& name);
} // namespace QtIniNotation
