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

// The UTF-8 byte-order mark: kept in front of a file that had it, never part of its text.
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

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

LineForm Lines::insertedForm(const QString& text) const {
    if (const auto it = byText.constFind(text); it != byText.constEnd())
        return *it;
    return LineForm{windows ? Line::Windows1252 : Line::Utf8, crlf};
}

namespace {

// Beyond this many cells the middle of two texts is not searched for common lines: its lines are
// paired by place (an editor's change is a few lines, the runs around it are cut off first).
constexpr qsizetype kMaxMatchCells = qsizetype(1) << 22;

// For each line of b, the index of the line of a it is kept from, or -1: a longest common
// subsequence of the two line lists, the common head and tail taken first.
QList<qsizetype> keptLines(const QStringList& a, const QStringList& b) {
    QList<qsizetype> kept(b.size(), -1);
    const qsizetype n = a.size(), m = b.size();
    qsizetype head = 0;
    while (head < n && head < m && a.at(head) == b.at(head)) {
        kept[head] = head;
        ++head;
    }
    qsizetype tail = 0;
    while (tail < n - head && tail < m - head && a.at(n - 1 - tail) == b.at(m - 1 - tail)) {
        kept[m - 1 - tail] = n - 1 - tail;
        ++tail;
    }
    const qsizetype rows = n - head - tail, cols = m - head - tail;
    if (rows == 0 || cols == 0 || rows * cols > kMaxMatchCells)
        return kept;
    // length[i][j]: the longest common run of a[head+i..] and b[head+j..].
    QList<quint32> length((rows + 1) * (cols + 1), 0);
    auto at = [&](qsizetype i, qsizetype j) -> quint32& { return length[i * (cols + 1) + j]; };
    for (qsizetype i = rows - 1; i >= 0; --i)
        for (qsizetype j = cols - 1; j >= 0; --j)
            at(i, j) = a.at(head + i) == b.at(head + j) ? at(i + 1, j + 1) + 1
                                                        : std::max(at(i + 1, j), at(i, j + 1));
    for (qsizetype i = 0, j = 0; i < rows && j < cols;) {
        if (a.at(head + i) == b.at(head + j)) {
            kept[head + j] = head + i;
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    return kept;
}

// How much of two lines is the same: their common head and tail, in characters.
qsizetype likeness(const QString& a, const QString& b) {
    qsizetype head = 0;
    while (head < a.size() && head < b.size() && a.at(head) == b.at(head))
        ++head;
    qsizetype tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           a.at(a.size() - 1 - tail) == b.at(b.size() - 1 - tail))
        ++tail;
    return head + tail;
}

constexpr qsizetype kMaxPairCells = 40000;

// Between two kept lines: which of the lines read there (a) each new line there (b) was changed
// from, or -1 for a line inserted. The pairs keep their order and are chosen for the most common
// heads and tails, so a line typed above or below a changed one leaves the changed one its partner;
// beyond the bound they pair in order.
QList<qsizetype> changedFrom(const QStringList& a, const QStringList& b) {
    QList<qsizetype> partner(b.size(), -1);
    if (a.isEmpty() || b.isEmpty())
        return partner;
    const qsizetype rows = a.size(), cols = b.size();
    if (rows * cols > kMaxPairCells) {
        for (qsizetype j = 0; j < std::min(rows, cols); ++j)
            partner[j] = j;
        return partner;
    }
    QList<qsizetype> like(rows * cols), best((rows + 1) * (cols + 1), 0);
    auto at = [&](qsizetype i, qsizetype j) -> qsizetype& { return best[i * (cols + 1) + j]; };
    for (qsizetype i = 0; i < rows; ++i)
        for (qsizetype j = 0; j < cols; ++j)
            like[i * cols + j] = likeness(a.at(i), b.at(j));
    for (qsizetype i = rows - 1; i >= 0; --i)
        for (qsizetype j = cols - 1; j >= 0; --j) {
            qsizetype v = std::max(at(i + 1, j), at(i, j + 1));
            if (const qsizetype l = like[i * cols + j]; l > 0)
                v = std::max(v, l + at(i + 1, j + 1));
            at(i, j) = v;
        }
    for (qsizetype i = 0, j = 0; i < rows && j < cols;) {
        const qsizetype l = like[i * cols + j];
        if (l > 0 && at(i, j) == l + at(i + 1, j + 1)) {
            partner[j] = i;
            ++i;
            ++j;
        } else if (at(i, j) == at(i + 1, j)) {
            ++i;
        } else {
            ++j;
        }
    }
    // Where no line is like another (a line rewritten whole), the lines still pair in order.
    if (std::all_of(partner.begin(), partner.end(), [](qsizetype p) { return p < 0; }))
        for (qsizetype j = 0; j < std::min(rows, cols); ++j)
            partner[j] = j;
    return partner;
}

} // namespace

QList<LineForm> Lines::formsFor(const QStringList& newTexts) const {
    const QList<qsizetype> kept = keptLines(texts, newTexts);
    QList<LineForm> forms(newTexts.size());
    // Between two kept lines, the lines read there and the new lines there pair up in order: a
    // new line with a partner was changed and keeps the partner's form; the rest were inserted.
    qsizetype nextOld = 0;
    for (qsizetype j = 0; j < newTexts.size();) {
        if (kept.at(j) >= 0) {
            forms[j] = kept.at(j) < lines.size() ? lines.at(kept.at(j)) : insertedForm(newTexts.at(j));
            nextOld = kept.at(j) + 1;
            ++j;
            continue;
        }
        qsizetype end = j;
        while (end < newTexts.size() && kept.at(end) < 0)
            ++end;
        const qsizetype oldEnd = end < newTexts.size() ? kept.at(end) : texts.size();
        const QList<qsizetype> partner =
            changedFrom(texts.mid(nextOld, oldEnd - nextOld), newTexts.mid(j, end - j));
        for (qsizetype k = j; k < end; ++k) {
            if (const qsizetype p = partner.at(k - j); p >= 0) {
                LineForm form = lines.at(nextOld + p);
                if (form.code == Line::Ascii)
                    form.code = windows ? Line::Windows1252 : Line::Utf8;
                forms[k] = form;
            } else {
                forms[k] = insertedForm(newTexts.at(k));
            }
        }
        j = end;
    }
    return forms;
}

QString decode(const QByteArray& bytes, Lines* lines) {
    Lines read;
    QString text;
    text.reserve(bytes.size());
    int windowsLines = 0, utf8Lines = 0, ended = 0, crlfLines = 0;
    qsizetype start = 0;
    if (bytes.startsWith(kUtf8Bom)) {
        read.bom = true;
        start = 3;
    }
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
    const QStringList texts = text.split(u'\n');
    const QList<LineForm> forms = lines.formsFor(texts);
    QByteArray out;
    out.reserve(text.size() + 3);
    if (lines.bom)
        out += kUtf8Bom;
    for (qsizetype index = 0; index < texts.size(); ++index) {
        out += encodeLine(texts.at(index), forms.at(index).code);
        if (index + 1 < texts.size())
            out += forms.at(index).crlf ? "\r\n" : "\n";
    }
    return out;
}

} // namespace TextCode
