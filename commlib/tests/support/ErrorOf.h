// The error text an operation throws, or the empty text when it throws nothing.
#pragma once

#include <QString>
#include <functional>
#include <string>

inline std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::string& e) {
        return e;
    } catch (const QString& e) {
        return e.toStdString();
    }
    return {};
}
