// Script object literals (projects, per-user settings): the one sandbox that reads them and the one
// escaping that writes strings into them. A literal is read by evaluating "o = " + text in an
// engine that exposes nothing. All evaluations of one literal share one time limit, kept by a
// watchdog thread; after it the engine stays interrupted and every value is undefined.
#pragma once

#include "Movra.h"

#include <QJSEngine>
#include <QJSValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class MOVRA_EXPORT ScriptLiteral {
public:
    explicit ScriptLiteral(const QString& text, int limitMs = 2000);
    // Most entries one object of a literal may hold (far above any project's); a literal with a
    // larger object is refused unevaluated: `result` is an error that says so and names its line.
    static constexpr int maxObjectEntries = 4096;
    ~ScriptLiteral();
    ScriptLiteral(const ScriptLiteral&) = delete;
    ScriptLiteral& operator=(const ScriptLiteral&) = delete;

    // The value of an expression over "o"; undefined after an error or the time limit.
    QJSValue value(const QString& expression);
    // The value as the engine gives it, an error object included; undefined after the time limit.
    QJSValue evaluate(const QString& expression);
    // The text of an expression's value when it is a string.
    bool stringValue(const QString& expression, QString& out);
    // The length of an array expression; 0 when it is missing or no array.
    int length(const QString& expression);
    // The string entries an array expression actually holds, in order, at most `limit` of them;
    // empty when it is no array.
    QStringList strings(const QString& expression, int limit = 1 << 20);
    // For each entry an array expression holds, the text of each key's value; a null text where
    // the entry has no such key.
    QList<QStringList> records(const QString& expression, const QStringList& keys, int limit = 1 << 20);
    // The time limit has run out: nothing more is evaluated.
    bool expired() const;

    QJSValue result; // of the literal's own evaluation

    // While one exists on a thread, the time that every literal of that thread spends evaluating
    // counts against it as well, so that all the readers of one project text share one limit. Only
    // evaluation counts, not what the program does in between. An inner one inside another adds no
    // limit of its own.
    class MOVRA_EXPORT TimeLimit {
    public:
        explicit TimeLimit(int limitMs);
        ~TimeLimit();
        TimeLimit(const TimeLimit&) = delete;
        TimeLimit& operator=(const TimeLimit&) = delete;

        qint64 remainingNs = 0;

    private:
        bool active = false;
    };

private:
    QJSEngine engine;
    qint64 ownRemainingNs;
    TimeLimit* shared;
    // The watchdog interrupts the engine when an evaluation outlasts what is left of the limit.
    std::mutex mutex;
    std::condition_variable wake;
    bool closing = false;
    qint64 armedUntilNs = -1; // steady-clock time at which the running evaluation is cut off
    std::thread watchdog;
};

// Text between double quotes in a literal that the script engine reads back unchanged: quotes,
// backslashes and control characters escaped, every other code unit as it is.
MOVRA_EXPORT QString quoted(const QString& value);
// The same for a byte string (UTF-8 or not): bytes from 0x80 up go as they are.
MOVRA_EXPORT std::string quotedBytes(const std::string& value);
