// What a test makes of a program of the tree that it started as a child process (the simulator, the
// ring light, Orvendal itself): in a sanitizer build the child is instrumented too, and a report it
// makes (a race, a use after free, a leak, undefined behaviour) shows only in its error output and
// its exit code, never in the test's own process. A test that starts one passes its error output
// and how it ended through ChildVerdict and fails on anything but an empty answer.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The first line of a sanitizer's report in a child's error output; empty when there is none.
inline QString SanitizerReport(const QByteArray& errorOutput) {
    static const char* const marks[] = {
        "WARNING: ThreadSanitizer:",
        "ERROR: AddressSanitizer:",
        "ERROR: LeakSanitizer:",
        "runtime error:", // UndefinedBehaviorSanitizer
        "SUMMARY: ThreadSanitizer:",
        "SUMMARY: AddressSanitizer:",
        "SUMMARY: UndefinedBehaviorSanitizer:",
    };
    for (const QByteArray& line : errorOutput.split('\n'))
        for (const char* mark : marks)
            if (line.contains(mark))
                return QString::fromLocal8Bit(line.trimmed());
    return {};
}

// Empty when the child ended cleanly: no sanitizer report in its error output and, when it ended by
// itself or on a request to end (SIGTERM, SIGINT: `ended` true), exit code 0. A child ended by
// SIGKILL cannot say more than its error output holds (`ended` false).
inline QString ChildVerdict(const QString& name, const QByteArray& errorOutput, bool ended, bool normalExit,
                            int exitCode) {
    const QString report = SanitizerReport(errorOutput);
    if (!report.isEmpty())
        return name + " made a sanitizer report: " + report + "\n" + QString::fromLocal8Bit(errorOutput);
    if (ended && !normalExit)
        return name + " crashed\n" + QString::fromLocal8Bit(errorOutput);
    if (ended && exitCode != 0)
        return name + QString(" ended with exit code %1\n").arg(exitCode) +
               QString::fromLocal8Bit(errorOutput);
    return {};
}
