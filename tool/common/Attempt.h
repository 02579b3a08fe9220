// One place for the three kinds of failure that a call into the controller library (or the tool's
// own code around it) throws: the library's error text (ErrorMessage, a std::string), a QString
// (the library's calls that throw one are named in Movra.h), and a std::exception.
#pragma once

#include "ControllerText.h"
#include "platform/FileName.h"

#include <QString>

#include <exception>
#include <optional>
#include <string>

// Runs operation; the failure's text when it threw one of the three, nothing when it succeeded.
// Anything else thrown passes on. The library's texts may name a file in the file system's bytes.
template <typename F> std::optional<QString> attempt(F&& operation) {
    try {
        operation();
    } catch (const std::string& e) {
        return FileName::fromLibraryText(e);
    } catch (const QString& e) {
        return e;
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
    return std::nullopt;
}
