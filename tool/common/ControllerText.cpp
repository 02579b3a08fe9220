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
    const std::optional<QByteArray> coded = TextCode::toWindows1252(text);
    if (coded) {
        bytes.assign(coded->constData(), size_t(coded->size()));
        return true;
    }
    int line = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n')
            ++line;
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const QString character = pair ? text.mid(i, 2) : QString(c);
        if (TextCode::toWindows1252(character))
            continue;
        const char32_t code = pair ? QChar::surrogateToUcs4(c, text.at(i + 1)) : char32_t(c.unicode());
        refusal = QString("Line %1 holds \"%2\" (U+%3), which the controller cannot hold: nothing was "
                          "downloaded. The controller takes the characters of Windows-1252 only.")
                      .arg(line)
                      .arg(character, QString::number(uint(code), 16).toUpper().rightJustified(4, u'0'));
        return false;
    }
    return false;
}
