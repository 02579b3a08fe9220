// The project text is a script literal: "o = " and the text, evaluated once, then read key by key.
// All evaluations of one object share a time limit, so that a damaged project cannot hang the tool.
#pragma once

#include <QJSEngine>
#include <QJSValue>
#include <QString>

#include <memory>

class WatchProjectScript {
public:
    explicit WatchProjectScript(const QString& projectText, int limitMs = 3000);
    ~WatchProjectScript();

    // The value of an expression over "o"; undefined (or an error value) when a key is missing.
    QJSValue value(const QString& expression);
    // The integer value of an array's length; 0 when it is missing.
    int length(const QString& expression);

private:
    class Watchdog;
    QJSEngine engine;
    std::unique_ptr<Watchdog> watchdog;
};
