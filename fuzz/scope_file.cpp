// Scope data files: any file is read or refused with the file's error, offline and against a
// controller (where the columns become records), in time linear in its size.
#include "sim/MovraSim.h"

#include "FuzzCheck.h"
#include "FuzzFiles.h"
#include "commlib/Movra.h"
#include "tool/views/Scope.h"
#include "tool/views/ViewContext.h"

#include <QApplication>
#include <cstdlib>
#include <memory>

namespace {
Movra* controller = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(*argc, *argv); // lives to the end: Qt tears down its own statics first
    auto& sim = *new movrasim::MovraSim;
    const movrasim::SimPorts ports = sim.start("full36");
    controller =
        new Movra("127.0.0.1 -p1 " + std::to_string(ports.command) + " -p2 " + std::to_string(ports.data));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QString path = fuzzInputFile(data + 1, size - 1, QStringLiteral(".csv"));
    Scope scope(ViewContext::of((data[0] & 1) ? controller : nullptr), QString());
    scope.readFile(path);
    return 0;
}
