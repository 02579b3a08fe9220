// Identification: model, record layout, source table and the connection text.
#include "ErrorMessage.h"
#include "MovraPrivate.h"
#include "SourceTable.h"

#include <QString>
#include <QStringList>

namespace {

// A field that is no decimal number counts as 0, so a garbled reply shrinks the computed length
// instead of throwing.
int layoutNumber(const QString& field) {
    bool ok = false;
    const int v = field.trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

// The query holds a reference to d, so it must not outlive it.
SourceQuery queryOf(MovraPrivate& d) {
    return [&d](const std::string& cmd) { return d.owner->command(cmd, "\r", ":", true); };
}

ControllerBoard boardOf(const MovraPrivate& d) {
    return d.commandDevice->cardController() ? ControllerBoard::Card : ControllerBoard::Standalone;
}

RecordLayout layoutOf(const MovraPrivate& d) {
    return {d.axes, d.generalBlock, d.coordinatedBlock, d.axisBlock};
}

} // namespace

// Runs in two halves with separate error handling, so a failed layout still leaves a connection
// text. recordLength stays 0 unless a usable layout is found.
void MovraPrivate::buildSources() {
    recordLength = 0;
    SourceTable.clear();
    std::string model;

    // Identification half: every failure is dropped; what was set before it stays.
    try {
        // With command and terminator both empty nothing is sent as a line; the exchange runs
        // setUpAfterReset instead.
        owner->command("", "", ":", true);
        model = owner->command("\x12\x16", "\r", ":", true);
        pciSubFamily = model.size() >= 7 && model.compare(0, 5, "ZRCQU") == 0 && model[6] == 'T';
        const QStringList fields =
            QString::fromLatin1(owner->command("QZ", "\r", ":", true).c_str()).split(',');
        if (fields.size() == 4) {
            const int n[4] = {layoutNumber(fields[0]), layoutNumber(fields[1]), layoutNumber(fields[2]),
                              layoutNumber(fields[3])};
            // Families other than the V line report the real axis count in the model text.
            int layoutAxes = n[0];
            // For these models the digit at index 5 replaces the reported count; a shorter text or
            // a non-digit there gives 0 axes.
            if (!model.empty() && model[0] == 'Z' && (model.size() < 4 || model[3] != 'V'))
                layoutAxes = (model.size() > 5 && model[5] >= '0' && model[5] <= '9') ? model[5] - '0' : 0;
            // A general block of 18 marks the compact layout, which keeps the reported axis count.
            // "8,18,16,36" gives 8 * 36 + 16 + 18 = 322, whatever the model text says.
            const bool compact = n[1] == 18;
            const int length = compact ? n[0] * n[3] + n[2] + n[1] : n[3] * layoutAxes + n[1] + n[2];
            // Stored before the builders run, because layoutOf reads these members.
            axes = n[0];
            axisBlock = n[3];
            generalBlock = n[1];
            coordinatedBlock = n[2];
            // A length that no record slot can hold is no layout at all.
            if (length >= 1 && length <= SlotSize) {
                recordLength = length;
                if (compact) {
                    movingCheck = true;
                    buildCompactSources(model.compare(0, 5, "ZRCKL") == 0);
                } else {
                    buildFullSources(layoutAxes, model);
                }
            }
        }
    } catch (...) {
    }

    // Connection half.
    connectionText = settings.optionString();
    // The text grows piece by piece, so a failing command keeps what was appended before it.
    try {
        connectionText += ", " + model;
        modelText = model;
        connectionText += ", " + owner->command("MG_BN{Z10}", "\r", ":", true);
        if (!commandDevice->servedByHandle()) {
            const std::string route = commandDevice->messageRoute();
            if (!route.empty() && settings.messages)
                owner->command(route, "\r", ":", true);
            return;
        }
        connectionText += ", " + owner->command("WH", "\r", ":", true);
        // The member itself is the loop variable, so its final value is what setUpAfterReset uses:
        // a match at 'C' becomes digit '2', and no match leaves 'I', digit '8'.
        for (handleLetter = 'A'; handleLetter <= 'H'; ++handleLetter) {
            if (!dataSocket.isConnected())
                break;
            // The handle is ours when the port the controller reports for it equals the data
            // socket's local port.
            const double v = owner->commandValue(std::string("MG_IH") + handleLetter + "1");
            if (v == double(dataSocket.localPort())) {
                connectionText += std::string(" IH") + handleLetter;
                break;
            }
        }
        // Now the handle is known, route the unsolicited channels to it.
        owner->command("", "", ":", true);
    } catch (const std::string& e) {
        if (movraerr::isMonitorError(e)) {
            try {
                // The monitor ends its replies with ">", so that is the acknowledgement to wait
                // for here.
                const std::string r = owner->command("\x12", "\r", ">", true);
                connectionText += r;
                modelText = r;
            } catch (const std::string&) {
            }
        }
    }
}

// ---------------------------------------------------------------- source-table rows

void MovraPrivate::buildFullSources(int layoutAxes, const std::string& model) {
    MovraPrivate& d = *this;
    auto record = [&d]() {
        const DataRecord r = d.owner->record("QR");
        return std::vector<unsigned char>(r.begin(), r.end());
    };
    // layoutAxes goes separately because it can differ from the axis count inside the layout.
    buildFullSourceTable(SourceTable, layoutOf(d), layoutAxes, model, boardOf(d), queryOf(d), record);
}

void MovraPrivate::buildCompactSources(bool modelFlag) {
    buildCompactSourceTable(SourceTable, layoutOf(*this), modelFlag, queryOf(*this));
}
