// Set-up shared by the marking engine's fuzz targets: an off-screen application whose error
// boxes only count.
#pragma once

#include "FuzzCheck.h"
#include "marking/engine/CAD.h"
#include "marking/engine/Contour.h"
#include "marking/engine/EngineServices.h"

#include <QGuiApplication>
#include <cstdlib>

inline int& fuzzEngineErrors() {
    static int errors = 0;
    return errors;
}

inline void fuzzEngineInit(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QGuiApplication(*argc, *argv); // lives to the end: Qt tears down its own statics first
    Hooks().ShowError = [](const QString&) { ++fuzzEngineErrors(); };
    Hooks().AskYesNo = [](const QString&) { return false; };
}

// Every vertex of an outline is a finite number.
inline void fuzzCheckOutline(const TContourList* list) {
    if (!list)
        return;
    for (int c = 0; c < list->Count(); ++c) {
        const TContour* k = list->GetContour(c);
        for (int i = 0; i < k->Count(); ++i)
            FUZZ_CHECK(std::isfinite((*k)[i].X) && std::isfinite((*k)[i].Y));
    }
}
