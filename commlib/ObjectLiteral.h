// Object literals (projects, the per-user settings file, the sources block a project hands the
// library): read as data, never run. The syntax is the one these files are written in and that
// people write by hand: objects with bare, quoted or numeric keys, arrays, texts in single or
// double quotes with escapes, numbers, true, false, null, comments, and trailing commas. Anything
// else (a call, an operator, a getter) is refused with the line it stands on, and the whole text
// then reads as missing, so every reader falls back to its defaults.
//
// Reading is one pass over the text, and what it keeps is bounded: entries of one object, of one
// array and of the whole text, the length of one text, and the depth of nesting.
#pragma once

#include "Movra.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <string>
#include <vector>

class MOVRA_EXPORT LiteralValue {
public:
    enum class Type { Missing, Null, Bool, Number, String, Array, Object };

    Type type() const { return kind; }
    bool isMissing() const { return kind == Type::Missing; }
    bool isNull() const { return kind == Type::Null; }
    bool isBool() const { return kind == Type::Bool; }
    bool isNumber() const { return kind == Type::Number; }
    bool isString() const { return kind == Type::String; }
    bool isArray() const { return kind == Type::Array; }
    bool isObject() const { return kind == Type::Object; }

    bool boolean() const { return kind == Type::Bool && flag; }
    double number() const;                          // NaN unless a number
    const QString& string() const { return text_; } // empty unless a text

    // An object's value under a key (the last one where a key comes twice); a missing value when
    // there is none or this is no object.
    const LiteralValue& get(QStringView key) const;
    // An array's entry; a missing value past its end or when this is no array.
    const LiteralValue& at(qsizetype index) const;
    // Entries of an array or an object, 0 for anything else.
    qsizetype size() const { return qsizetype(children.size()); }

    // A scalar as text, the way a script's String() gives it ("true", "1.5", "null"); a null
    // QString for a missing value, an array or an object.
    QString text() const;
    // A scalar as a number, the way a script converts it (a text that is no number gives NaN, an
    // empty one 0, true 1, null 0); NaN for a missing value, an array or an object.
    double toNumber() const;
    // toNumber cut to an int; 0 where that is no finite number within int's range.
    int toInt() const;
    // The texts an array holds, in order, at most `limit`; its other entries are skipped.
    QStringList strings(int limit = 1 << 20) const;

private:
    friend class LiteralReader;
    struct Member;

    Type kind = Type::Missing;
    bool flag = false;
    double value = 0;
    QString text_;                // a text's value
    std::vector<Member> children; // an array's entries (no keys) or an object's members
};

struct LiteralValue::Member {
    QString key;
    LiteralValue value;
};

class MOVRA_EXPORT ObjectLiteral {
public:
    static constexpr int maxObjectEntries = 4096;
    static constexpr int maxArrayEntries = 1 << 16;
    static constexpr int maxValues = 1 << 18; // in the whole text
    static constexpr int maxDepth = 64;
    static constexpr qsizetype maxTextLength = 1 << 20; // characters of one text

    explicit ObjectLiteral(const QString& text);

    bool ok() const { return problem.isEmpty(); }
    // Why the text was refused, and the line (from 1) where it was found; empty and 0 when read.
    const QString& error() const { return problem; }
    int errorLine() const { return line; }
    // The value the text holds; missing when it was refused.
    const LiteralValue& root() const { return top; }

private:
    LiteralValue top;
    QString problem;
    int line = 0;
};

// Text between double quotes that the reader (and a script engine) reads back unchanged: quotes,
// backslashes and control characters escaped, every other code unit as it is.
MOVRA_EXPORT QString quoted(const QString& value);
// The same for a byte string (UTF-8 or not): bytes from 0x80 up go as they are.
MOVRA_EXPORT std::string quotedBytes(const std::string& value);
