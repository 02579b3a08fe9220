#include "ScriptLiteral.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace {
// The outermost ScriptLiteral::TimeLimit of this thread, if any.
thread_local ScriptLiteral::TimeLimit* sharedLimit = nullptr;

// The line of the first object that holds more than ScriptLiteral::maxObjectEntries entries (its
// commas counted outside strings and comments), or 0. Linear in the text: one pass, and one counter
// for each open bracket.
int crowdedObjectLine(const QString& text) {
    std::vector<int> open; // commas so far of each open bracket; -1 for an array or a call
    int line = 1;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        const QChar next = i + 1 < n ? text[i + 1] : QChar();
        if (c == u'\n') {
            ++line;
        } else if (c == u'"' || c == u'\'' || c == u'`') {
            for (++i; i < n && text[i] != c; ++i) {
                if (text[i] == u'\\')
                    ++i;
                else if (text[i] == u'\n')
                    ++line;
            }
        } else if (c == u'/' && next == u'/') {
            while (i + 1 < n && text[i + 1] != u'\n')
                ++i;
        } else if (c == u'/' && next == u'*') {
            for (i += 2; i + 1 < n && !(text[i] == u'*' && text[i + 1] == u'/'); ++i)
                if (text[i] == u'\n')
                    ++line;
            ++i;
        } else if (c == u'{') {
            open.push_back(0);
        } else if (c == u'[' || c == u'(') {
            open.push_back(-1);
        } else if (c == u'}' || c == u']' || c == u')') {
            if (!open.empty())
                open.pop_back();
        } else if (c == u',' && !open.empty() && open.back() >= 0) {
            if (++open.back() > ScriptLiteral::maxObjectEntries)
                return line;
        }
    }
    return 0;
}

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

ScriptLiteral::TimeLimit::TimeLimit(int limitMs) : remainingNs(qint64(limitMs) * 1000000) {
    if (!sharedLimit) {
        sharedLimit = this;
        active = true;
    }
}

ScriptLiteral::TimeLimit::~TimeLimit() {
    if (active)
        sharedLimit = nullptr;
}

ScriptLiteral::ScriptLiteral(const QString& text, int limitMs)
    : ownRemainingNs(qint64(limitMs) * 1000000), shared(sharedLimit) {
    // A file is outside input: a literal with a getter that never returns must not hang the tool.
    watchdog = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!closing) {
            if (armedUntilNs < 0) {
                wake.wait(lock);
            } else if (nowNs() >= armedUntilNs) {
                engine.setInterrupted(true);
                armedUntilNs = -1;
            } else {
                wake.wait_for(lock, std::chrono::nanoseconds(armedUntilNs - nowNs()));
            }
        }
    });
    // The engine takes time growing with the square of an object's keys past some thousands: such
    // an object is refused before it is evaluated, and every value reads undefined.
    if (const int line = crowdedObjectLine(text)) {
        result = engine.newErrorObject(QJSValue::RangeError,
                                       QString("an object holds more than %1 entries").arg(maxObjectEntries));
        result.setProperty("lineNumber", line);
        return;
    }
    result = evaluate("o = " + text);
}

ScriptLiteral::~ScriptLiteral() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing = true;
    }
    wake.notify_one();
    watchdog.join();
}

bool ScriptLiteral::expired() const {
    return engine.isInterrupted();
}

QJSValue ScriptLiteral::evaluate(const QString& program) {
    const qint64 left = shared ? std::min(ownRemainingNs, shared->remainingNs) : ownRemainingNs;
    if (left <= 0)
        engine.setInterrupted(true);
    if (expired())
        return QJSValue(QJSValue::UndefinedValue);
    const qint64 start = nowNs();
    {
        std::lock_guard<std::mutex> lock(mutex);
        armedUntilNs = start + left;
    }
    wake.notify_one();
    const QJSValue v = engine.evaluate(program, QString(), 1);
    {
        std::lock_guard<std::mutex> lock(mutex);
        armedUntilNs = -1;
    }
    const qint64 spent = nowNs() - start;
    ownRemainingNs -= spent;
    if (shared)
        shared->remainingNs -= spent;
    return v;
}

QJSValue ScriptLiteral::value(const QString& expression) {
    const QJSValue v = evaluate(expression);
    return v.isError() || expired() ? QJSValue() : v;
}

int ScriptLiteral::length(const QString& expression) {
    const QJSValue v =
        value("(function (a) { return Array.isArray(a) ? a.length : 0; })(" + expression + ")");
    return v.isNumber() ? v.toInt() : 0;
}

namespace {
// A script function over an array `a` that visits only the entries the array holds (a length
// alone makes none), in index order, as `v`.
QString overEntries(const QString& body) {
    return "function (a, n) { var r = []; if (!Array.isArray(a)) return r; var k = Object.keys(a);"
           " for (var j = 0; j < k.length && r.length < n; ++j) {"
           " if (!/^(0|[1-9][0-9]*)$/.test(k[j])) continue; var v = a[k[j]]; " +
           body + " } return r; }";
}
} // namespace

QStringList ScriptLiteral::strings(const QString& expression, int limit) {
    // Copied inside the engine, so that reading the copy runs no code of the literal's.
    const QJSValue list = value(QString("(%1)(%2, %3)")
                                    .arg(overEntries("if (typeof v === 'string') r.push(v);"), expression)
                                    .arg(limit));
    QStringList out;
    const int n = list.isArray() ? list.property("length").toInt() : 0;
    for (int i = 0; i < n; ++i)
        out << list.property(quint32(i)).toString();
    return out;
}

QList<QStringList> ScriptLiteral::records(const QString& expression, const QStringList& keys, int limit) {
    QString names;
    for (const QString& key : keys)
        names += quoted(key) + ",";
    const QJSValue list =
        value(QString("(%1)(%2, %3)")
                  .arg(overEntries("var keys = [" + names +
                                   "]; var row = []; for (var c = 0; c < keys.length; ++c) {"
                                   " var x = (v === null || v === undefined) ? undefined : v[keys[c]];"
                                   " row.push(x === undefined ? null : String(x)); } r.push(row);"),
                       expression)
                  .arg(limit));
    QList<QStringList> out;
    const int n = list.isArray() ? list.property("length").toInt() : 0;
    for (int i = 0; i < n; ++i) {
        const QJSValue row = list.property(quint32(i));
        QStringList cells;
        for (int c = 0; c < keys.size(); ++c) {
            const QJSValue cell = row.property(quint32(c));
            cells << (cell.isNull() ? QString() : cell.toString());
        }
        out << cells;
    }
    return out;
}

bool ScriptLiteral::stringValue(const QString& expression, QString& out) {
    const QJSValue v = value(expression);
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

namespace {
// The escape for one code unit of a string literal, or an empty text when it goes as it is.
std::string escapeOf(unsigned unit) {
    switch (unit) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        if (unit < 0x20 || unit == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unit);
            return buf;
        }
        return std::string();
    }
}
} // namespace

QString quoted(const QString& value) {
    QString out = "\"";
    for (const QChar c : value) {
        const std::string escape = escapeOf(c.unicode());
        if (escape.empty())
            out += c;
        else
            out += QLatin1String(escape.data(), qsizetype(escape.size()));
    }
    return out + "\"";
}

std::string quotedBytes(const std::string& value) {
    std::string out = "\"";
    for (const unsigned char c : value) {
        const std::string escape = escapeOf(c);
        if (escape.empty())
            out += char(c);
        else
            out += escape;
    }
    return out + "\"";
}
