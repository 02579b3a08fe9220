// Error texts of the library. Every failure is thrown by value as a std::string holding
// "NNNN KIND ERROR.  details\n"; callers match the leading number, the shell compares
// 5000 and 5001 whole, so the texts below are exact to the byte.
//
//   1xxx timeout   2xxx command   3xxx monitor   4xxx file
//   5xxx open      6xxx wrong bus 7xxx invalid input  8xxx warning
#pragma once

#include <string>

namespace movraerr {

inline const std::string cancelled =
    "5000 OPEN ERROR.  User cancelled connection from dialog in Movra::Movra()\n";
inline const std::string offline = "5001 OPEN ERROR.  OFFLINE specified to Movra::Movra()\n";
inline const std::string commandRefused =
    "7020 INVALID COMMAND ERROR.  DL, UL, ED, and QD are not allowed from Movra::command()\n";
inline const std::string interruptRs232 =
    "6040 WRONG BUS ERROR.  Movra::interrupt() not supported.  Use Movra::message()\n";
inline const std::string recordRs232 =
    "6150 WRONG BUS ERROR.  Movra::record(\"DR\") not supported on RS-232.  "
    "Use Ethernet or Movra::record(\"QR\")\n";
inline const std::string recordsStartRs232 =
    "6140 WRONG BUS ERROR.  Movra::recordsStart() isn't allowed via RS-232.  Use Ethernet\n";
inline const std::string recordsStartSubFamily =
    "6140 WRONG BUS ERROR.  Movra::recordsStart() isn't allowed via ZRCQUxT.\n";
inline const std::string recordsStartNoHandle = "6140 WRONG BUS ERROR. All Ethernet handles are used\n";

inline std::string fileOpen(const std::string& name) {
    return "4000 FILE ERROR.  Movra::Movra() failed to open file " + name + "\n";
}
inline std::string pciOpen(const std::string& address) {
    return "5002 OPEN ERROR.  Movra::Movra() failed to open PCI device " + address + "\n";
}
inline std::string serialOpen(const std::string& address) {
    return "5003 OPEN ERROR.  Movra::Movra() failed to open RS-232 port " + address + "\n";
}
inline std::string ethernetOpen(const std::string& address, const std::string& subnetNote) {
    return "5004 OPEN ERROR.  Movra::Movra() failed to open Ethernet host " + address + subnetNote + "\n";
}
inline std::string messageTimeout(int ms) {
    return "1030 TIMEOUT ERROR.  Movra::message() took longer than " + std::to_string(ms) +
           " ms to read MG\n";
}
inline std::string interruptTimeout(int ms) {
    return "1040 TIMEOUT ERROR.  Movra::interrupt() took longer than " + std::to_string(ms) +
           " ms to read status\n";
}
// A timeout-class code whose text says that the channel is gone rather than slow: `what` is the
// failing operation as the other texts of the code name it, `action` what could not be done.
inline std::string connectionClosed(const char* code, const std::string& what, const std::string& action) {
    return std::string(code) + " TIMEOUT ERROR.  " + what + " could not " + action +
           ": the controller closed the connection\n";
}
inline std::string sourceFileOpen(const std::string& name) {
    return "4180 FILE ERROR.  Movra::setSource() failed to open file " + name + "\n";
}

} // namespace movraerr
