#include "TextCode.h"

#include <QStringDecoder>

#include <algorithm>
#include <iterator>
#include <utility>

namespace TextCode {

namespace {

// Windows-1252 at 0x80-0x9F; the five bytes it leaves undefined read as the C1 controls of the
// same number, as Windows reads them, so every byte reads as one character and writes back.
constexpr char16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

bool isAscii(const QByteArray& bytes) {
    for (const char c : bytes)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

bool isUtf8(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);
    Q_UNUSED(decoded)
    return !utf8.hasError();
}

QString fromWindows1252(const QByteArray& bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const uchar b = uchar(c);
        *out++ = QChar(b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : char16_t(b));
    }
    return text;
}

std::optional<QByteArray> toWindows1252(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out += char(u);
            continue;
        }
        const char16_t* hit = std::find(std::begin(kWindows1252High), std::end(kWindows1252High), u);
        if (hit == std::end(kWindows1252High))
            return std::nullopt;
        out += char(0x80 + (hit - std::begin(kWindows1252High)));
    }
    return out;
}

QString decodeLine(const QByteArray& bytes, Line* code) {
    Line kind = Line::Ascii;
    QString text;
    if (isAscii(bytes)) {
        text = QString::fromLatin1(bytes);
    } else if (isUtf8(bytes)) {
        text = QString::fromUtf8(bytes);
        kind = Line::Utf8;
    } else {
        text = fromWindows1252(bytes);
        kind = Line::Windows1252;
    }
    if (code)
        *code = kind;
    return text;
}

QString decode(const QByteArray& bytes, bool* windows) {
    QString text;
    text.reserve(bytes.size());
    int windowsLines = 0, utf8Lines = 0;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = bytes.indexOf('\n', start);
        Line code;
        text += decodeLine(bytes.mid(start, end < 0 ? -1 : end - start), &code);
        windowsLines += code == Line::Windows1252;
        utf8Lines += code == Line::Utf8;
        if (end < 0)
            break;
        text += u'\n';
        start = end + 1;
    }
    if (windows)
        *windows = windowsLines > 0 && utf8Lines == 0;
    return text;
}

QByteArray encodeLine(const QString& line, bool windows) {
    // A line of a Windows file stays in its code where that code holds it, unless its bytes would
    // read as other UTF-8 text.
    if (windows)
        if (const std::optional<QByteArray> bytes = toWindows1252(line);
            bytes && (isAscii(*bytes) || !isUtf8(*bytes)))
            return *bytes;
    return line.toUtf8();
}

QByteArray encode(const QString& text, bool windows) {
    if (!windows)
        return text.toUtf8();
    QByteArray out;
    out.reserve(text.size());
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(u'\n', start);
        out += encodeLine(text.mid(start, end < 0 ? -1 : end - start), true);
        if (end < 0)
            break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

} // namespace TextCode

namespace TextCode {

LineForm Lines::formFor(qsizetype index, const QString& text) const {
    if (index < lines.size() && index < texts.size() && texts.at(index) == text)
        return lines.at(index);
    if (const auto it = byText.constFind(text); it != byText.constEnd())
        return *it;
    LineForm form;
    if (index < lines.size())
        form = lines.at(index);
    if (form.code == Line::Ascii)
        form.code = windows ? Line::Windows1252 : Line::Utf8;
    if (index >= lines.size())
        form.crlf = crlf;
    return form;
}

QString decode(const QByteArray& bytes, Lines* lines) {
    Lines read;
    QString text;
    text.reserve(bytes.size());
    int windowsLines = 0, utf8Lines = 0, ended = 0, crlfLines = 0;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = bytes.indexOf('\n', start);
        QByteArray raw = bytes.mid(start, end < 0 ? -1 : end - start);
        LineForm form;
        if (end >= 0) {
            ++ended;
            if (raw.endsWith('\r')) {
                raw.chop(1);
                form.crlf = true;
                ++crlfLines;
            }
        }
        const QString line = decodeLine(raw, &form.code);
        windowsLines += form.code == Line::Windows1252;
        utf8Lines += form.code == Line::Utf8;
        read.lines << form;
        read.texts << line;
        if (form.code != Line::Ascii || form.crlf)
            read.byText.insert(line, form);
        text += line;
        if (end < 0)
            break;
        text += u'\n';
        start = end + 1;
    }
    read.windows = windowsLines > 0 && utf8Lines == 0;
    read.crlf = ended > 0 && crlfLines == ended;
    if (lines)
        *lines = std::move(read);
    return text;
}

QByteArray encodeLine(const QString& line, Line code) {
    return encodeLine(line, code == Line::Windows1252);
}

QByteArray encode(const QString& text, const Lines& lines) {
    QByteArray out;
    out.reserve(text.size());
    qsizetype start = 0;
    for (qsizetype index = 0;; ++index) {
        const qsizetype end = text.indexOf(u'\n', start);
        const QString line = text.mid(start, end < 0 ? -1 : end - start);
        const LineForm form = lines.formFor(index, line);
        out += encodeLine(line, form.code);
        if (end < 0)
            break;
        out += form.crlf ? "\r\n" : "\n";
        start = end + 1;
    }
    return out;
}

} // namespace TextCode
