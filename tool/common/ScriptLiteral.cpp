/*
 * Evaluates a script literal once into the engine's global o and answers later expressions against
 * it. The constructor and value both run through guarded, where a second thread interrupts the
 * engine if an evaluation outlasts limitMs. length and stringValue build on value, so an error
 * reaches them as undefined.
 */
#include "ScriptLiteral.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

ScriptLiteral::ScriptLiteral(const QString& text, int limit) : limitMs(limit) {
    result = guarded("o = " + text, 1);
}

QJSValue ScriptLiteral::guarded(const QString& program, int lineNumber) {
    // A file is outside input: a literal with a getter that never returns must not hang the tool.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // Testing finished as well as the signal covers an evaluation that ends before this wait
        // begins.
        if (!done.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return finished; }))
            engine.setInterrupted(true);
    });
    QJSValue value = engine.evaluate(program, QString(), lineNumber);
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    done.notify_one();
    // The join must come before the flag is cleared: a watchdog still running could set it again
    // and cut off the next evaluation.
    watchdog.join();
    engine.setInterrupted(false);
    return value;
}

QJSValue ScriptLiteral::value(const QString& expression) {
    const QJSValue v = guarded(expression, 1);
    // An expression such as o.a.b throws when o.a is missing; the caller gets undefined for it.
    return v.isError() ? QJSValue() : v;
}

int ScriptLiteral::length(const QString& expression) {
    const QJSValue v = value(expression + ".length");
    return v.isNumber() ? v.toInt() : 0;
}

bool ScriptLiteral::stringValue(const QString& expression, QString& out) {
    const QJSValue v = value(expression);
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

QString quoted(const QString& value) {
    QString out = "\"";
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                out += QString("\\u%1").arg(c.unicode(), 4, 16, QChar('0'));
            else
                out += c;
        }
    }
    return out + "\"";
}
