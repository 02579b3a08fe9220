// Reads a script object literal (projects, per-user settings) by evaluating "o = " + text in an
// engine that exposes nothing, each evaluation cut off after a time limit.
#pragma once

#include <QJSEngine>
#include <QJSValue>
#include <QString>

class ScriptLiteral {
public:
    explicit ScriptLiteral(const QString& text, int limitMs = 2000);

    // The value of an expression over "o"; undefined after an error or the time limit.
    QJSValue value(const QString& expression);
    // The text of an expression's value when it is a string.
    bool stringValue(const QString& expression, QString& out);
    // The length of an array expression; 0 when it is missing.
    int length(const QString& expression);

    QJSValue result; // of the literal's own evaluation

private:
    QJSValue guarded(const QString& program, int lineNumber);

    QJSEngine engine;
    int limitMs;
};

// Text between double quotes in a literal that the script engine reads back unchanged: quotes,
// backslashes and control characters escaped.
QString quoted(const QString& value);
