/*
 * Converts single values between QVariant and the text QSettings keeps in its ini files. Reading
 * cuts off a comment, takes out escapes and quotes while splitting at unquoted commas, and then
 * interprets the "@" forms; writing goes the other way, first to the notation and then to escapes
 * and quotes. A leading "@" of an ordinary string is doubled on writing and made single again on
 * reading, so that it is not taken for a typed value.
 */
#include "QtIniNotation.h"

#include <QDataStream>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

namespace {

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    // The -1 also ends the digit loop in unescape().
    return -1;
}

// What QSettings takes of a line: an unquoted ";" starts a comment, a backslash keeps the
// character after it from counting.
QString beforeComment(const QString& text) {
    // In "a;b";c with its quotes, the first semicolon is kept and the text is cut before the
    // second.
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\\')
            ++i;
        else if (c == u'"')
            quoted = !quoted;
        else if (c == u';' && !quoted)
            return text.left(i);
    }
    return text;
}

// The first `limit` characters are never chopped: they may end in blanks that came from an escape
// and belong to the value.
void chopTrailingBlanks(QString& s, qsizetype limit) {
    while (s.size() > limit && (s.back() == u' ' || s.back() == u'\t'))
        s.chop(1);
}

// Escapes and quotes taken out; a list when an unquoted comma splits the text.
bool unescape(const QString& text, QString& value, QStringList& list) {
    static const char escapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                      {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                      {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    bool isList = false, inQuotes = false, valueQuoted = false;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skipBlanks = [&] {
        while (i < n && (text.at(i) == u' ' || text.at(i) == u'\t'))
            ++i;
    };
    skipBlanks();
    // How much of the value trimming must leave. It moves past each escape, so in a\t followed by
    // two blanks the tab stays and the blanks go.
    qsizetype chopLimit = value.size();
    while (i < n) {
        const QChar c = text.at(i);
        if (c == u'\\') {
            // A lone backslash at the end of the text is dropped.
            if (++i >= n)
                break;
            const QChar e = text.at(i++);
            bool known = false;
            for (const auto& pair : escapes)
                if (e == QLatin1Char(pair[0])) {
                    value += QLatin1Char(pair[1]);
                    known = true;
                }
            if (!known && e == u'x') {
                // Takes hex digits for as long as they last and keeps the low 16 bits: \x41 gives
                // "A", but \x41b is the one character U+041B. This is why escaped() also escapes a
                // hex digit that follows such an escape.
                uint v = 0;
                const qsizetype digits = i;
                while (i < n && hexValue(text.at(i)) >= 0)
                    v = (v << 4) + uint(hexValue(text.at(i++)));
                if (i > digits)
                    value += QChar(char16_t(v));
            } else if (!known && e >= u'0' && e <= u'7') {
                // Octal works the same way: \101 is 1*64 + 0*8 + 1 = 65, an "A".
                uint v = e.unicode() - u'0';
                while (i < n && text.at(i) >= u'0' && text.at(i) <= u'7')
                    v = (v << 3) + (text.at(i++).unicode() - u'0');
                value += QChar(char16_t(v));
            }
            // any other escaped character is dropped, as QSettings drops it
            chopLimit = value.size();
        } else if (c == u'"') {
            ++i;
            valueQuoted = true;
            inQuotes = !inQuotes;
            // Blanks after a closing quote are skipped, while those inside the quotes stay,
            // because valueQuoted turns the trimming off.
            if (!inQuotes) {
                skipBlanks();
                chopLimit = value.size();
            }
        } else if (c == u',' && !inQuotes) {
            // Ends one item and resets the state for the next: a , "b " gives "a" and "b " with
            // its blank.
            if (!valueQuoted)
                chopTrailingBlanks(value, chopLimit);
            if (!isList) {
                isList = true;
                list.clear();
            }
            list.append(value);
            value.clear();
            valueQuoted = false;
            ++i;
            skipBlanks();
            chopLimit = 0;
        } else {
            // The run takes its first character untested, so a comma inside quotes becomes text
            // and the loop moves on.
            qsizetype j = i + 1;
            while (j < n && text.at(j) != u'\\' && text.at(j) != u'"' && text.at(j) != u',')
                ++j;
            value += QStringView(text).sliced(i, j - i);
            i = j;
        }
    }
    if (!valueQuoted)
        chopTrailingBlanks(value, chopLimit);
    // The last item has no comma after it and is added here; "a," therefore gives "a" and an empty
    // item.
    if (isList)
        list.append(value);
    return isList;
}

// The words between "(" at `open` and the closing ")", split at blanks.
QStringList arguments(const QString& s, qsizetype open) {
    // For "@Rect(1 2 3 4)", 14 characters with open = 5, this takes 14 - 5 - 2 = 7 characters from
    // position 6: "1 2 3 4".
    return s.mid(open + 1, s.size() - open - 2).split(u' ');
}

// Text without a leading "@" stays a string, numbers included. A form that is unknown or has the
// wrong number of arguments, such as "@Size(1)", falls through and comes back as the text it is.
QVariant fromText(const QString& s) {
    if (!s.startsWith(u'@'))
        return s;
    if (s.endsWith(u')')) {
        // Latin-1 maps each character to one byte, so bytes from 0x80 up survive the way through
        // text.
        if (s.startsWith(QLatin1String("@ByteArray(")))
            return QStringView(s).sliced(11).chopped(1).toLatin1();
        if (s.startsWith(QLatin1String("@String(")))
            return QStringView(s).sliced(8).chopped(1).toString();
        if (s.startsWith(QLatin1String("@Variant(")) || s.startsWith(QLatin1String("@DateTime("))) {
            // Qt streams a date and time in the format of 5.6, any other variant in that of 4.0.
            const bool dateTime = s.at(1) == u'D';
            // The closing ")" is left on the bytes; the stream stops once the value is complete.
            QByteArray bytes = QStringView(s).sliced(dateTime ? 10 : 9).toLatin1();
            QDataStream stream(&bytes, QIODevice::ReadOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            QVariant result;
            stream >> result;
            return result;
        }
        if (s.startsWith(QLatin1String("@Rect("))) {
            const QStringList a = arguments(s, 5);
            if (a.size() == 4)
                return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
        } else if (s.startsWith(QLatin1String("@Size("))) {
            const QStringList a = arguments(s, 5);
            if (a.size() == 2)
                return QSize(a[0].toInt(), a[1].toInt());
        } else if (s.startsWith(QLatin1String("@Point("))) {
            const QStringList a = arguments(s, 6);
            if (a.size() == 2)
                return QPoint(a[0].toInt(), a[1].toInt());
        } else if (s == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (s.startsWith(QLatin1String("@@")))
        return s.mid(1);
    return s;
}

bool isHexDigit(uint c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A value as one text of Qt's notation, not yet escaped.
QString toText(const QVariant& v) {
    switch (v.metaType().id()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        return "@ByteArray(" + QString::fromLatin1(v.toByteArray()) + ")";
    // Numbers and booleans are written as bare text with no mark of their type, so read() gives
    // them back as strings.
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString s = v.toString();
        // Inside "@String(" a leading "@" needs no doubling, since fromText() takes what is
        // between the brackets as it stands.
        if (s.contains(QChar::Null))
            return "@String(" + s + ")";
        if (s.startsWith(u'@'))
            s.prepend(u'@');
        return s;
    }
    case QMetaType::QRect: {
        const QRect r = v.toRect();
        return QStringLiteral("@Rect(%1 %2 %3 %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    case QMetaType::QSize: {
        const QSize z = v.toSize();
        return QStringLiteral("@Size(%1 %2)").arg(z.width()).arg(z.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = v.toPoint();
        return QStringLiteral("@Point(%1 %2)").arg(p.x()).arg(p.y());
    }
    default:
        break;
    }
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        const bool dateTime = v.metaType().id() == QMetaType::QDateTime;
        // The version must match the one fromText() picks for the same prefix, or the bytes would
        // be misread.
        stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
        stream << v;
        return (dateTime ? "@DateTime(" : "@Variant(") + QString::fromLatin1(bytes) + ")";
    }
}

// A text escaped as QSettings escapes it: control characters (and, in byte arrays and streamed
// variants, everything from 0x7F up) as escapes, quotes where a ";", "," or "=" or an outer blank
// would be misread.
QString escaped(const QString& text) {
    const bool raw =
        !(text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant(")));
    bool needsQuotes = false, escapeNextIfDigit = false;
    QString out;
    for (const QChar c : text) {
        const uint u = c.unicode();
        if (u == ';' || u == ',' || u == '=')
            needsQuotes = true;
        // A hex digit after a numeric escape would be read as part of it: U+0001 and "b" are
        // written \x1\x62, as \x1b would be one character. The flag stays set, because \x62 is
        // open to the same misreading.
        if (escapeNextIfDigit && isHexDigit(u)) {
            out += "\\x" + QString::number(u, 16);
            continue;
        }
        escapeNextIfDigit = false;
        static const char named[][2] = {{'\a', 'a'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'},
                                        {'\t', 't'}, {'\v', 'v'}, {'"', '"'},  {'\\', '\\'}};
        bool done = false;
        for (const auto& pair : named)
            if (u == uint(uchar(pair[0]))) {
                out += u'\\';
                out += QLatin1Char(pair[1]);
                done = true;
            }
        if (done)
            continue;
        if (u == 0) {
            out += "\\0";
            escapeNextIfDigit = true;
        } else if (u <= 0x1F || (u >= 0x7F && !raw)) {
            out += "\\x" + QString::number(u, 16);
            escapeNextIfDigit = true;
        } else {
            out += c;
        }
    }
    // Only spaces are looked for at the ends, as a tab has already become \t. Quotes inside the
    // text are escaped by now, so the outer pair stays unambiguous.
    if (needsQuotes || (!out.isEmpty() && (out.front() == u' ' || out.back() == u' ')))
        out = '"' + out + '"';
    return out;
}

} // namespace

namespace QtIniNotation {

QString write(const QVariant& value) {
    const int type = value.metaType().id();
    // A QVariantList of one item is not joined: without a comma it would read back as a single
    // value, so toText() streams it whole. A string list of one item is written as the bare item
    // and reads back as a string.
    if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList list = value.toList();
        if (list.isEmpty())
            return QStringLiteral("@Invalid()");
        QStringList parts;
        // Each item is escaped on its own, so a comma within one is quoted and only the separators
        // split: "a,b" and "c" become "a,b", c with the first in quotes.
        for (const QVariant& each : list)
            parts << escaped(toText(each));
        return parts.join(QLatin1String(", "));
    }
    return escaped(toText(value));
}

QVariant read(const QString& text) {
    QString value;
    QStringList list;
    if (!unescape(beforeComment(text), value, list))
        return fromText(value);
    // A list holds strings, unless one of them is an "@" form: then each is read as its own value.
    QStringList strings = list;
    for (QString& s : strings) {
        if (!s.startsWith(u'@'))
            continue;
        if (s.size() < 2 || s.at(1) != u'@') {
            // One typed item turns the whole list into variants, read from the untouched `list`
            // because `strings` may already have lost an "@": "@@a, @Size(1 2)" gives the string
            // "@a" and a QSize.
            QVariantList values;
            for (const QString& each : list)
                values.append(fromText(each));
            return values;
        }
        s.remove(0, 1);
    }
    return strings;
}

// Only the first slash divides: "a/b/c" gives section "a" and name "b/c", "/x" gives an empty
// section, and a key without a slash goes to "General".
void splitKey(const QString& key, QString& section, QString& name) {
    const qsizetype slash = key.indexOf(u'/');
    section = slash < 0 ? QStringLiteral("General") : key.left(slash);
    name = slash < 0 ? key : key.mid(slash + 1);
}

} // namespace QtIniNotation
