#include "ControllerText.h"

#include "platform/TextCode.h"

QString fromController(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toController(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString programFromController(const std::string& bytes) {
    return TextCode::fromWindows1252(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
}

bool programToController(const QString& text, std::string& bytes, QString& refusal) {
    // The controller's program text is 7-bit: a byte with the top bit set comes back from it as
    // message text, so the library refuses such bytes, and so does this check, in the editor's words.
    int line = 0; // numbered from 0, as the editor's margin and the controller number them
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' || (c == u'\r' && (i + 1 == text.size() || text.at(i + 1) != u'\n')))
            ++line;
        if (c.unicode() < 0x80)
            continue;
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const QString character = pair ? text.mid(i, 2) : QString(c);
        const char32_t code = pair ? QChar::surrogateToUcs4(c, text.at(i + 1)) : char32_t(c.unicode());
        refusal = QString("Line %1 holds \"%2\" (U+%3), which the controller cannot hold: nothing was "
                          "downloaded. The controller takes ASCII characters only (codes 0 to 127); in MG "
                          "commands write others as {^n}.")
                      .arg(line)
                      .arg(character, QString::number(uint(code), 16).toUpper().rightJustified(4, u'0'));
        return false;
    }
    const QByteArray ascii = text.toLatin1();
    bytes.assign(ascii.constData(), size_t(ascii.size()));
    return true;
}
