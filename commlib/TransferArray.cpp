// Movra::arrayUpload, arrayDownload and their file forms.
#include "ErrorMessage.h"
#include "MovraPrivate.h"
#include "Transfer.h"
#include "platform/AtomicSave.h"
#include "platform/FileName.h"

#include <QMutexLocker>

#include <cstdlib>
#include <sstream>

// The name is checked before it becomes part of the command text. The command for an array AB is
// "QU AB[]", and parseValues stops at the first piece of the reply that is not a number.
std::vector<double> Movra::arrayUpload(const std::string& name) {
    transfer::checkArrayName(name, "arrayUpload");
    return transfer::parseValues(command("QU " + name + "[]", "\r", ":", true));
}

// The command text ends without its terminator, so the backslash goes to transact separately. The
// lock covers the whole transfer, which gets the long timeout.
void Movra::arrayDownload(const std::vector<double>& values, const std::string& name) {
    transfer::checkArrayName(name, "arrayDownload");
    QMutexLocker lock(d->mutex);
    d->transact(transfer::arrayDownloadCommand(name, values), "\\", d->settings.longTimeout_ms, ":", true,
                "");
}

void Movra::arrayUploadFile(const std::string& file, const std::string& names) {
    std::vector<std::string> list;
    if (names.empty()) {
        list = transfer::arrayNamesOfListing(command("LA", "\r", ":", true));
    } else {
        // Splitting on white space ignores repeated blanks: "A  B" gives A and B.
        std::istringstream words(names);
        for (std::string w; words >> w;)
            list.push_back(w);
    }
    // Each name is checked before the first upload, so a bad one late in the list stops the
    // operation before any array is read.
    for (const std::string& name : list)
        transfer::checkArrayName(name, "arrayUploadFile");

    std::vector<std::vector<double>> arrays;
    // Uploads finish before the file is written; one that throws leaves the old file untouched.
    for (const std::string& name : list)
        arrays.push_back(arrayUpload(name));

    // The old file stays until the new one is wholly on the disk (a full disk, a crash).
    const std::string text = transfer::formatArrayFile(list, arrays);
    QString reason;
    if (!AtomicSave::write(FileName::fromNative(file), QByteArray::fromStdString(text), nullptr,
                           AtomicSave::Mode::Keep, &reason))
        throw movraerr::arrayUploadFileOpen(file, transfer::systemReason(reason));
}

// Returns how many cells were not numbers and so were sent as 0. Columns without values are
// skipped in every pass, so their names are not even checked.
size_t Movra::arrayDownloadFile(const std::string& file) {
    const std::string content = transfer::readRegularFileOrThrow(file, movraerr::arrayDownloadFileOpen,
                                                                 movraerr::arrayDownloadFileRefused);
    const std::vector<transfer::ArrayColumn> columns = transfer::parseArrayFile(content);

    // Strips spaces only: " AB " has its first letter at 1 and its last at 2, giving "AB". A name
    // of nothing but spaces becomes empty.
    auto keyOf = [](const std::string& name) {
        const size_t b = name.find_first_not_of(' ');
        return b == std::string::npos ? std::string() : name.substr(b, name.find_last_not_of(' ') - b + 1);
    };
    // Names from a file end up in commands: refuse anything but identifiers before sending.
    for (const auto& c : columns)
        if (!c.values.empty())
            transfer::checkArrayName(keyOf(c.name), "arrayDownloadFile");

    // Locks for one exchange at a time, because arrayDownload below takes the same mutex itself.
    auto exchange = [this](const std::string& cmd) {
        QMutexLocker lock(d->mutex);
        return d->transact(cmd, "\r", -2, ":", true, "");
    };
    const std::vector<transfer::ArrayListing> listing = transfer::parseArrayListing(exchange("LA"));
    const bool recording = std::atof(exchange("MG_RC").c_str()) != 0;

    struct Plan {
        bool found = false;
        bool fits = false;
    };
    // All columns are judged before the first DA or DM goes out, so a refusal while recording
    // leaves every array as it was.
    std::vector<Plan> plans(columns.size());
    for (size_t k = 0; k < columns.size(); ++k) {
        if (columns[k].values.empty())
            continue;
        const std::string key = keyOf(columns[k].name);
        for (const auto& entry : listing)
            if (entry.name == key) {
                plans[k].found = true;
                // An array larger than its column counts as fitting and keeps its size.
                plans[k].fits = entry.size >= columns[k].values.size();
                break;
            }
        if (recording && !plans[k].fits)
            throw movraerr::arrayTooShortWhileRecording(columns[k].name);
    }

    size_t notNumbers = 0;
    for (size_t k = 0; k < columns.size(); ++k) {
        const auto& column = columns[k];
        if (column.values.empty())
            continue;
        notNumbers += column.notNumbers;
        const std::string key = keyOf(column.name);
        // With 5 values for an existing B[3], this sends "DA B[]" and then "DM B[5]"; an array
        // missing from the listing needs only the DM.
        if (!plans[k].fits) {
            if (plans[k].found)
                exchange("DA " + key + "[]");
            exchange("DM " + key + "[" + std::to_string(column.values.size()) + "]");
        }
        arrayDownload(column.values, key);
    }
    return notNumbers;
}
