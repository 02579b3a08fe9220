// What a controller sends: unsolicited blocks (data records, interrupt bytes, message text), the
// "QZ" record layout with the source table built from it, the fields of any record, and command
// replies of any bytes. Runs against the simulator on loopback; the first byte picks the part.
#include "sim/MovraSim.h"

#include "FuzzCheck.h"
#include "commlib/Movra.h"
#include "commlib/MovraPrivate.h"
#include "commlib/SourceTable.h"

#include <QCoreApplication>
#include <memory>
#include <string>
#include <vector>

namespace {

movrasim::MovraSim* sim = nullptr;
Movra* controller = nullptr;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        out.push_back(text.substr(from, at - from));
    out.push_back(text.substr(from));
    return out;
}

void unsolicited(const std::string& bytes) {
    MovraPrivate* d = MovraPrivate::of(*controller);
    d->acceptDatagrams(bytes.data(), bytes.size());
    d->emptyRecordRing();
    d->emptyInterruptRing();
    QMutexLocker lock(d->mutex);
    const std::string text = d->takeMessage();
    for (char c : text)
        FUZZ_CHECK((c & 0x80) == 0);
}

// The first line is the "QZ" reply, the others answer the table's queries in turn; the rest of
// the bytes after a NUL are a record whose every field is read.
void sources(const std::string& input) {
    const size_t nul = input.find('\0');
    const std::vector<std::string> replies = lines(input.substr(0, nul));
    const std::string recordBytes = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    RecordLayout layout;
    if (!parseRecordLayout(replies[0], layout))
        return;
    if (layout.axes < 0 || layout.axes > 64 || layout.general < 0 || layout.coordinated < 0 ||
        layout.axisBlock < 0)
        return;
    size_t next = 1;
    int queries = 0;
    auto query = [&](const std::string&) -> std::string {
        FUZZ_CHECK(++queries < 100000);
        if (next < replies.size())
            return replies[next++];
        throw std::string("1011 TIMEOUT ERROR.  fuzz\n");
    };
    auto record = [&]() { return DataRecord(recordBytes.begin(), recordBytes.end()); };
    SourceTable table;
    try {
        buildSourceTable(table, layout, replies.size() > 1 ? replies[1] : std::string(),
                         ControllerBoard::Standalone, query, record);
    } catch (const std::string&) {
    }
    MovraPrivate* d = MovraPrivate::of(*controller);
    const SourceTable saved = d->SourceTable;
    d->SourceTable = table;
    const DataRecord r(recordBytes.begin(), recordBytes.end());
    for (const auto& [name, entry] : table)
        FUZZ_CHECK(std::isfinite(controller->sourceValue(r, name)));
    d->SourceTable = saved;
}

void reply(const std::string& bytes) {
    sim->script("MG 7", movrasim::SimBehaviour::fixedReply(bytes, true));
    try {
        const std::string answer = controller->command("MG 7");
        for (char c : answer)
            FUZZ_CHECK((c & 0x80) == 0);
    } catch (const std::string&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    new QCoreApplication(*argc, *argv); // lives to the end: Qt tears down its own statics first
    sim = new movrasim::MovraSim;
    const movrasim::SimPorts ports = sim->start("full36");
    controller =
        new Movra("127.0.0.1 -p1 " + std::to_string(ports.command) + " -p2 " + std::to_string(ports.data) +
                  " -t 10000");  // the opening exchange may be slow on a busy host
    controller->timeout_ms = 20; // a reply that never ends costs little while fuzzing
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        unsolicited(rest);
        break;
    case 1:
        sources(rest);
        break;
    default:
        reply(rest);
        break;
    }
    return 0;
}
