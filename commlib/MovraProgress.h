// The progress of a firmware download, as the library reports it. The library is no widget
// library: a program that shows progress installs a factory (the dialogs library does) and the
// library makes one object per open controller through it.
#pragma once

#include "Movra.h"

#include <string>

// Without a factory, or when it makes none, progress goes nowhere.
class MOVRA_EXPORT MovraProgress {
public:
    virtual ~MovraProgress() = default;
    virtual void setLabelText(const std::string& /*text*/) {}
    virtual void setMaximum(long /*maximum*/) {}
    virtual void setValue(long /*value*/) {}
    virtual long value() const { return 0; }
    virtual void reset() {}

    using Factory = MovraProgress* (*)();
    static void setFactory(Factory factory);
    static MovraProgress* create();
};
