// movrasim: the controller simulator as a program, for trial runs of the tools against loopback.
//   movrasim [--model NAME] [--bind ADDRESS] [--port N] [--data-port N]... [--serial PATH]
//            [--serial-echo] [--monitor] [--no-machine] [--command-log FILE] [--list] [--plant OPTIONS]
// With --command-log every command received is appended to FILE, one line each, as it arrives
// (within a tenth of a second), so a trial run can be checked from outside. In memory the simulator
// keeps only the most recent commands (SimOptions::commandLogLimit), so it stays the same size
// however long it serves.
// --plant sets the servo axes' mechanics, e.g. "noise=1.5,resonance=200" for encoder noise of 1.5
// counts and a resonance at 200 Hz (none of either by default; see machine/ServoPlant.h).
// Port 0 (the default) picks a free port; the ports in use are printed on the first lines. A host
// without "-p2" sends to a data port from 60000 to 60007 chosen by its options: without --data-port
// those are served too when no other process holds them, so that such a host finds its handle and
// gets its messages, interrupts and records (give them with repeated --data-port to insist on them).
#include "EndSignal.h"
#include "MovraSim.h"

#include "sim/machine/SimMachine.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

int usage() {
    std::cerr
        << "usage: movrasim [--model NAME] [--bind ADDRESS] [--port N] [--data-port N]... [--serial PATH]\n"
           "                [--serial-echo] [--monitor] [--no-machine] [--command-log FILE] [--list]\n"
           "                [--plant OPTIONS] (noise=COUNTS,resonance=HZ,damping=Z,friction=VOLTS,\n"
           "                 gain=COUNTS/S2/V,seed=N)\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // First of all, so that every thread inherits the block and an end requested as soon as the
    // port is printed is not lost.
    const sigset_t endSignals = movrasim::blockEndSignals();
    std::string model = "full36";
    movrasim::SimOptions options;
    bool machine = true;
    std::string plant;
    int dataPorts = 0;
    std::string commandLogPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::exit(usage());
            }
            return argv[++i];
        };
        if (a == "--model" || a == "--profile")
            model = next();
        else if (a == "--bind")
            options.bindAddress = next();
        else if (a == "--port")
            options.commandPort = uint16_t(std::atoi(next().c_str()));
        else if (a == "--data-port") {
            // repeated: the first is the one reported, the others are served alike
            const auto port = uint16_t(std::atoi(next().c_str()));
            if (dataPorts++ == 0)
                options.dataPort = port;
            else
                options.extraDataPorts.push_back(port);
        } else if (a == "--serial")
            options.serialPath = next();
        else if (a == "--serial-echo")
            options.serialEcho = true;
        else if (a == "--monitor")
            options.bootMonitor = true;
        else if (a == "--no-machine")
            machine = false;
        else if (a == "--plant")
            plant = next();
        else if (a == "--command-log")
            commandLogPath = next();
        else if (a == "--list") {
            for (auto& n : movrasim::profileNames())
                std::cout << n << "  " << movrasim::profileByName(n).modelText << "\n";
            return 0;
        } else
            return usage();
    }

    if (dataPorts == 0)
        for (uint16_t port = 60000; port <= 60007; ++port)
            options.spareDataPorts.push_back(port);

    movrasim::MovraSim sim;
    if (machine) {
        movrasim::MachineOptions machineOptions;
        if (auto p = movrasim::parsePlantOptions(plant))
            machineOptions.plant = *p;
        else
            return usage();
        sim.addExtension(std::shared_ptr<movrasim::SimExtension>(movrasim::createMachine(machineOptions)));
    }
    try {
        auto ports = sim.start(model, options);
        std::cout << "movrasim listening on " << options.bindAddress << " port " << ports.command << "\n"
                  << "movrasim data port " << ports.data << "\n"
                  << "movrasim model " << sim.profile().modelText << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "movrasim: " << e.what() << "\n";
        return 1;
    }
    std::ofstream commandLog;
    if (!commandLogPath.empty()) {
        commandLog.open(commandLogPath, std::ios::out | std::ios::trunc);
        if (!commandLog) {
            std::cerr << "movrasim: cannot write " << commandLogPath << "\n";
            sim.stop();
            return 1;
        }
    }
    uint64_t logged = 0;
    auto writeLog = [&] {
        for (const movrasim::LoggedCommand& c : sim.commandLogSince(logged))
            commandLog << c.client << ' ' << c.text << '\n';
        commandLog.flush();
    };
    // The end signal is taken by a thread of its own, which stops the loop. The log follower waits
    // for the loop's lock, which a loop catching up with a running program on a busy host holds for
    // long stretches, taking it back before a waiting thread is scheduled; the end must not wait
    // behind it. Once the loop is stopped the lock is free and the log is all there.
    std::mutex endMutex;
    std::condition_variable endChanged;
    bool ended = false;
    std::thread endWaiter([&] {
        movrasim::waitForEndSignal(endSignals, -1);
        sim.stop();
        std::lock_guard<std::mutex> lock(endMutex);
        ended = true;
        endChanged.notify_all();
    });
    std::unique_lock<std::mutex> lock(endMutex);
    while (!ended) {
        if (commandLog.is_open()) {
            lock.unlock();
            writeLog();
            lock.lock();
            endChanged.wait_for(lock, std::chrono::milliseconds(100), [&] { return ended; });
        } else {
            endChanged.wait(lock, [&] { return ended; });
        }
    }
    lock.unlock();
    endWaiter.join();
    if (commandLog.is_open())
        writeLog();
    return 0;
}
