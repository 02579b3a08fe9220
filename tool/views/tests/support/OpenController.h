// The controller a test has opened, handed to the views it builds the way the main window hands
// its own: asked for each time, so that a test may open, replace or drop it while a view lives.
#pragma once

#include "commlib/Movra.h"
#include "tool/views/ViewContext.h"

inline Movra* openController = nullptr;

inline ViewContext openContext() {
    ViewContext context;
    context.controller = [] { return openController; };
    return context;
}
