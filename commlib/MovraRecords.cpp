// Data records and their named sources.
#include "Movra.h"

#include "ErrorMessage.h"
#include "MovraPrivate.h"
#include "ObjectLiteral.h"
#include "Transfer.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Both lookups below bind a reference to this one entry when a name is missing, so it has to
// outlive the call.
const SourceEntry& defaultEntry() {
    static const SourceEntry entry;
    return entry;
}

// Six significant digits without trailing zeros: 4.0 gives "4", 1234567 gives "1.23457e+06". The
// listing and the DR commands both use this form.
std::string g(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The whole trimmed text must be an integer: " 2\r\n" gives 2, but "2.0" gives 0. Callers can't
// tell a real zero from an unreadable reply.
int decimalOrZero(const std::string& s) {
    bool ok = false;
    const int v = QString::fromLatin1(s.c_str()).trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

// Which field a field name means: its leading letters, compared case-blind, in this order.
int fieldOf(const std::string& field) {
    // Only the prefix counts, so "u", "Units" and "uxyz" all mean the units. "B" alone matches
    // nothing, because Byte and Bit need their second letter to be told apart.
    static const struct {
        const char* prefix;
        int mark;
    } prefixes[] = {{"By", SourceEntry::MarkByte},       {"T", SourceEntry::MarkType},
                    {"Bi", SourceEntry::MarkBit},        {"U", SourceEntry::MarkUnits},
                    {"D", SourceEntry::MarkDescription}, {"S", SourceEntry::MarkScale},
                    {"O", SourceEntry::MarkOffset}};
    const QString f = QString::fromLatin1(field.c_str());
    for (const auto& p : prefixes)
        if (f.startsWith(QLatin1String(p.prefix), Qt::CaseInsensitive))
            return p.mark;
    // An empty name ends here too. The callers read -1 as "no single field": source() then lists
    // the edits if the name was empty, and setSource() takes the text as a project.
    return -1;
}

// Writes just the edited fields of the edited sources, under the same keys that setSource() reads
// from a project's sources block.
std::string collectEntries(const SourceTableMap& table) {
    std::vector<const SourceTableMap::value_type*> marked;
    for (const auto& kv : table)
        if (kv.second.anyChanged())
            marked.push_back(&kv);
    // Sorting by name makes the text independent of the table's own order, so equal edits give
    // equal text.
    std::sort(marked.begin(), marked.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::string block = "   sources:\n   [\n";
    for (const auto* kv : marked) {
        const SourceEntry& e = kv->second;
        std::string line = "      {";
        if (e.changed[SourceEntry::MarkByte])
            line += "Byte:" + std::to_string(e.Byte) + ", ";
        if (e.changed[SourceEntry::MarkType])
            line += "Type:" + quotedBytes(e.Type) + ", ";
        if (e.changed[SourceEntry::MarkBit])
            line += "Bit:" + std::to_string(e.Bit) + ", ";
        if (e.changed[SourceEntry::MarkScale])
            line += "Scale:" + g(e.Scale) + ", ";
        if (e.changed[SourceEntry::MarkUnits])
            line += "Units:" + quotedBytes(e.Units) + ", ";
        if (e.changed[SourceEntry::MarkDescription])
            line += "Description:" + quotedBytes(e.Description) + ", ";
        if (e.changed[SourceEntry::MarkOffset])
            line += "Offset:" + g(e.Offset) + ", ";
        // Source is written for each row and comes last, so the ", " left by the field before it
        // always has something to follow it.
        block += line + "Source:" + quotedBytes(kv->first) + "},\n";
    }
    return block + "   ]";
}

} // namespace

// ---------------------------------------------------------------- records

DataRecord Movra::record(const std::string& method) {
    MovraPrivate& p = *d;
    // One snapshot of the atomic length serves the whole call, so buffer sizes, the expected byte
    // count and the copies agree with each other.
    const int length = p.recordLength;
    if (length <= 0)
        return {};
    DataRecord result(size_t(length), 0);

    // "DR" takes the next record that the controller sends by itself; any other method text asks
    // for one with QR on the command channel.
    if (method == "DR") {
        switch (p.commandDevice->interruptsAndRecords()) {
        case MovraDevice::Delivery::None:
            throw movraerr::recordRs232;
        case MovraDevice::Delivery::Device:
            if (!p.commandDevice->readRecord(result.data(), length, timeout_ms))
                throw movraerr::recordCardTimeout(timeout_ms, length);
            return result;
        case MovraDevice::Delivery::DataChannel:
            break;
        }
        // The count is taken before the slot is read: the reader thread releases the semaphore
        // only after filling a slot and moving the head, so a successful acquire means the slot at
        // the tail is complete.
        if (!p.recordSemaphore.tryAcquire(1, timeout_ms < 0 ? -1 : timeout_ms))
            throw movraerr::recordStreamTimeout(timeout_ms, length + 4);
        const uint8_t tail = p.recordTail.load(std::memory_order_acquire);
        std::memcpy(result.data(), p.RecordRing[tail], size_t(length));
        // The tail moves only after the copy, since the producer may refill the slot once it sees
        // the new tail. Index 254 wraps to 0. When the ring is full the producer drops new
        // records, so the oldest stored one is returned first.
        p.recordTail.store(uint8_t((tail + 1) % MovraPrivate::RingSize), std::memory_order_release);
        return result;
    }

    // Held until the call returns or throws, so that no other exchange can mix its bytes with the
    // query's on the command channel.
    QMutexLocker lock(p.mutex);
    MovraDevice* dev = p.commandDevice;
    const int t = timeout_ms;
    QElapsedTimer timer;
    timer.start();
    // A negative timeout never expires.
    auto expired = [&] { return t >= 0 && timer.elapsed() > t; };
    const std::string what = "Movra::record(\"QR\")";
    // Four header bytes, the data and one closing byte: a length of 100 needs 105 bytes.
    const size_t need = size_t(length) + 5;
    auto readTimeout = [&](size_t got) {
        return movraerr::recordQueryReadTimeout(t, need, got, got == 0 && dev->cardController());
    };
    if (dev->closed())
        throw movraerr::connectionClosed("1152", what, "write");
    const bool settled = p.settleOwedReply(t, ":", true);
    // Settling uses the channel and may be what finds the connection gone; checking again reports
    // that instead of an unsent query.
    if (dev->closed())
        throw movraerr::connectionClosed("1153", what, "read the record");
    // Late bytes of an earlier reply could be taken for this record, so the query must not go out
    // on an unsettled stream.
    if (!settled)
        throw movraerr::recordQueryNotSent;
    // Time spent settling is not charged to the query. Writing and reading share one timeout from
    // here, so the call can last about two.
    timer.restart();
    const char query[] = "QR\r";
    // The device may take fewer bytes than offered, so the rest is offered again. The count of 3
    // leaves out the string's closing zero.
    for (long off = 0; off < 3;) {
        const long n = dev->write(query + off, 3 - off);
        if (n > 0) {
            off += n;
            dev->waitForBytesWritten(t);
        }
        if (n < 0 && dev->closed())
            throw movraerr::connectionClosed("1152", what, "write");
        if (expired())
            throw movraerr::recordQueryWriteTimeout(t);
        // Keeps the loop from spinning while the device takes nothing.
        if (n <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // gathered holds the record from its first header byte on; pending holds what came before it,
    // which is message text.
    std::string gathered, pending;
    long lastChunk = 0;
    char buf[512];
    while (gathered.size() < need) {
        // Text without a record header is bounded like any reply, also without a timeout.
        const bool flood = pending.size() > MovraPrivate::MaxReply;
        if (expired() || flood) {
            // A "?" is the controller's refusal: the query's answer is over, nothing is owed.
            const bool refused = !pending.empty() && pending.back() == '?' && gathered.empty();
            // The "?" is removed so that it does not end up in the message buffer; text ahead of
            // it is kept.
            if (refused)
                pending.pop_back();
            p.appendMessage(pending.data(), pending.size());
            if (refused)
                throw readTimeout(0);
            // The rest of the record is still to come, ahead of the next command's reply: it is
            // skipped by its header and length, whatever part of it has come.
            p.owed = MovraPrivate::OwedReply{};
            p.owed.pending = true;
            p.owed.timeout = t;
            // A record is binary, so no text rule can find its end.
            p.owed.shaped = false;
            p.held.clear();
            p.lateRecord = MovraPrivate::LateRecord{};
            // The closing byte is not part of the record. With a length of 100 and 30 bytes
            // gathered, 104 - 30 = 74 are left to skip.
            const size_t recordBytes = size_t(length) + 4;
            if (!flood && gathered.size() < recordBytes) {
                p.lateRecord.active = true;
                if (gathered.size() >= 4) {
                    p.lateRecord.counting = true;
                    p.lateRecord.left = recordBytes - gathered.size();
                } else {
                    // With fewer than four bytes the header is still incomplete, so the part seen
                    // is kept for the rest to be added to it.
                    p.lateRecord.header = gathered;
                }
            }
            if (flood)
                throw movraerr::recordQueryFlood(timer.elapsed(), MovraPrivate::MaxReply);
            throw readTimeout(gathered.size());
        }
        if (lastChunk > 0)
            dev->askForMore(t);
        // The extra millisecond carries the wait past the deadline, because expired() needs more
        // than t: at 480 of 500 ms it waits 21, and 501 ends the loop. Without it the last wait
        // could end exactly on t and go round again.
        dev->waitForReadyRead(t < 0 ? -1 : int(std::max<qint64>(0, t - timer.elapsed())) + 1);
        lastChunk = dev->read(buf, sizeof buf);
        // A failed read on a connection that is still open counts as nothing received; the loop
        // goes on until bytes come or time runs out.
        if (lastChunk < 0 && dev->closed())
            throw movraerr::connectionClosed("1153", what, "read the record");
        if (p.isMarkerDatagram(buf, lastChunk))
            continue;
        std::string after;
        const bool wasComplete = gathered.size() >= need;
        for (long i = 0; i < lastChunk; ++i) {
            const unsigned char b = static_cast<unsigned char>(buf[i]);
            // The mask accepts 0x80 to 0x87 and 0x90 to 0x97 as the first header byte. After that,
            // bytes are taken by count alone, since record data may hold any value.
            if (gathered.empty() && (b & 0xE8) == 0x80)
                gathered += char(b);
            else if (!gathered.empty() && gathered.size() < need)
                gathered += char(b);
            else if (gathered.empty())
                pending += char(b);
            else
                after += char(b);
        }
        // Text from before the record is stored ahead of the text behind it, which keeps the
        // messages in order of arrival.
        if (!wasComplete && gathered.size() >= need) {
            p.appendMessage(pending.data(), pending.size());
            pending.clear();
        }
        p.appendMessage(after.data(), after.size());
    }
    std::memcpy(result.data(), gathered.data() + 4, size_t(length));
    return result;
}

// Starts the record stream at the given period. A negative period keeps a rate that is already
// running, or picks a default when there is none.
void Movra::recordsStart(double period_ms) {
    MovraPrivate& p = *d;
    MovraDevice* dev = p.commandDevice;
    const MovraDevice::Delivery delivery = dev->interruptsAndRecords();
    if (delivery == MovraDevice::Delivery::None)
        throw movraerr::recordsStartRs232;
    if (p.pciSubFamily)
        throw movraerr::recordsStartSubFamily;
    // Read before any DR command goes out, as that would overwrite the rate a negative period is
    // meant to keep.
    const std::string current = command("MG_DR{Z10}", "\r", ":", true);
    double sampleTime = 0.9765625;
    try {
        // Dividing by 1024 gives milliseconds: a reply of 1000 gives 0.9765625, the same value
        // that stays in force when the query fails.
        sampleTime = std::atof(command("TM?", "\r", ":", true).c_str()) / 1024.0;
    } catch (const std::string&) {
    }
    // A reply that is zero or no number would make the divisions below meaningless.
    if (sampleTime == 0)
        sampleTime = 1;

    if (delivery == MovraDevice::Delivery::Device) {
        try {
            command("DU1", "\r", ":", true);
        } catch (const std::string&) {
        }
        command("CW,,0", "\r", ":", true);
        unsigned char drain[MovraPrivate::SlotSize];
        // Reads with no waiting until none is left, so records from before the start are not
        // returned later. The length check keeps each read within the buffer.
        if (p.recordLength >= 1 && p.recordLength <= MovraPrivate::SlotSize)
            while (dev->readRecord(drain, p.recordLength, 0)) {
            }
        command("CW,,1", "\r", ":", true);
        if (period_ms < 0) {
            if (decimalOrZero(current) == 0)
                command("DR1", "\r", ":", true);
        } else {
            // On this path DR takes a power of two: 8 ms at a 1 ms sample time gives log2(8) = 3,
            // so "DR3".
            double n = std::log2(period_ms / sampleTime);
            // Periods below one sample give a negative n, and a period of 0 gives minus infinity;
            // both become 0. Writing the test as a negation catches a NaN as well.
            if (!(n >= 0) || std::isinf(n))
                n = 0;
            command("DR" + g(n), "\r", ":", true);
        }
        return;
    }

    // A connection set up without records returns quietly here, with no stream started.
    if (!p.settings.records)
        return;
    const char letter = p.handleLetter;
    // Only a handle the identification found (A to H) can carry this connection's records.
    if (letter < 'A' || letter > 'H')
        throw movraerr::recordsStartNoHandle;
    // Maps the handle letter to its digit: 'A' (65) becomes '0' (48) and 'H' (72) becomes '7'.
    const std::string digit(1, char(letter - 17));
    // Done before the command goes out, so that record("DR") does not return records of an earlier
    // stream.
    p.emptyRecordRing();
    if (period_ms < 0) {
        // A running rate is sent again with this connection's handle: "4" on handle C gives
        // "DR4,2". A stopped stream gets 2, or 8 if the controller refuses the first command.
        const std::string period = decimalOrZero(current) == 0 ? std::string("2") : current;
        try {
            command("DR" + period + "," + digit, "\r", ":", true);
        } catch (const std::string&) {
            command("DR8," + digit, "\r", ":", true);
        }
    } else {
        // Here DR takes the number of samples itself, not its logarithm: 8 ms at 1 ms gives "DR8".
        command("DR" + g(period_ms / sampleTime) + "," + digit, "\r", ":", true);
    }
}

// ---------------------------------------------------------------- sources

std::vector<std::string> Movra::sources() {
    std::vector<std::string> names;
    names.reserve(d->SourceTable.size());
    for (const auto& kv : d->SourceTable)
        names.push_back(kv.first);
    std::sort(names.begin(), names.end());
    return names;
}

// Decodes one source from a record: a scaled number, or 1 and 0 for a bit source. An unknown name
// is decoded with the default entry.
double Movra::sourceValue(const DataRecord& record, const std::string& source) {
    const auto it = d->SourceTable.find(source);
    const SourceEntry& e = it == d->SourceTable.end() ? defaultEntry() : it->second;
    int size = 0;
    // The second letter of the type gives the width, the first whether it is unsigned. Any other
    // type leaves the size and the raw value at 0.
    if (e.Type.size() >= 2) {
        switch (e.Type[1]) {
        case 'B':
            size = 1;
            break;
        case 'W':
            size = 2;
            break;
        case 'L':
            size = 4;
            break;
        default:
            break;
        }
    }
    int64_t raw = 0;
    // The 0 returned for a field outside the record is final; Offset is not added. A four-byte
    // field at 97 in a 100-byte record ends at 101 and is outside.
    if (size > 0) {
        // A field that does not lie inside the record reads 0.
        if (e.Byte < 0 || size_t(e.Byte) + size_t(size) > record.size())
            return 0;
        uint32_t u = 0;
        // The low byte comes first in the record, so the loop runs from the highest: bytes 0x34,
        // 0x12 give 0x1234.
        for (int i = size - 1; i >= 0; --i)
            u = (u << 8) | record[size_t(e.Byte + i)];
        if (e.Type[0] == 'U') {
            raw = u;
        } else {
            // Moves the field's top bit to bit 31 and back to spread the sign: one byte 0xFE
            // becomes 0xFE000000, then -2.
            const int shift = 32 - 8 * size;
            raw = int32_t(u << shift) >> shift;
        }
    }
    // A negative Bit marks a number rather than a bit. Raw 128 with Scale 64 and Offset 0 gives 2.
    if (e.Bit < 0)
        return double(raw) / e.Scale + e.Offset;
    const bool set = (uint32_t(raw) >> (e.Bit % 32)) & 1u;
    // For a bit source Scale only sets the polarity: above zero a set bit reads 1, otherwise a set
    // bit reads 0.
    return (e.Scale > 0 ? set : !set) ? 1.0 : 0.0;
}

// Returns one field as text, or with an empty field name the listing of all edits, whatever source
// is named. An unknown source or field name gives an empty text.
std::string Movra::source(const std::string& field, const std::string& source) {
    const auto it = d->SourceTable.find(source);
    if (!field.empty() && it == d->SourceTable.end())
        return {};
    const SourceEntry& e = it == d->SourceTable.end() ? defaultEntry() : it->second;
    switch (fieldOf(field)) {
    case SourceEntry::MarkByte:
        return std::to_string(e.Byte);
    case SourceEntry::MarkType:
        return e.Type;
    case SourceEntry::MarkBit:
        return std::to_string(e.Bit);
    case SourceEntry::MarkUnits:
        return e.Units;
    case SourceEntry::MarkDescription:
        return e.Description;
    case SourceEntry::MarkScale:
        return g(e.Scale);
    case SourceEntry::MarkOffset:
        return g(e.Offset);
    default:
        return field.empty() ? collectEntries(d->SourceTable) : std::string();
    }
}

// Takes either one field name with its new value, or a whole project, as text or as the path of a
// ".project" file. An empty field drops all edits.
void Movra::setSource(const std::string& field, const std::string& source, const std::string& to) {
    MovraPrivate& p = *d;
    std::string text = field;
    if (field.size() >= 8 && field.compare(field.size() - 8, 8, ".project") == 0) {
        text = transfer::readRegularFileOrThrow(field, movraerr::sourceFileOpen, movraerr::sourceFileRefused);
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end()); // a Windows project file
    }

    const int which = fieldOf(text);
    if (which >= 0) {
        // An unknown source is created here; a known one keeps its other fields.
        auto [it, inserted] = p.SourceTable.try_emplace(source);
        SourceEntry& e = it->second;
        switch (which) {
        case SourceEntry::MarkByte:
            e.Byte = std::atoi(to.c_str());
            break;
        case SourceEntry::MarkType:
            e.Type = to;
            break;
        case SourceEntry::MarkBit:
            e.Bit = std::atoi(to.c_str());
            break;
        case SourceEntry::MarkUnits:
            e.Units = to;
            break;
        case SourceEntry::MarkDescription:
            e.Description = to;
            break;
        case SourceEntry::MarkScale:
            e.Scale = std::atof(to.c_str());
            break;
        case SourceEntry::MarkOffset:
            e.Offset = std::atof(to.c_str());
            break;
        }
        // The mark puts the field into the listing and makes the next project load rebuild the
        // table first.
        e.changed[which] = 1;
        return;
    }

    // A project text: drop every edit, then load its sources block.
    if (std::any_of(p.SourceTable.begin(), p.SourceTable.end(),
                    [](const auto& kv) { return kv.second.anyChanged(); }))
        p.buildSources();
    if (field.empty())
        return;

    const ObjectLiteral literal(QString::fromUtf8(text.data(), qsizetype(text.size())));
    // This refers into the parsed literal, which must live as long as the loop.
    const LiteralValue& list = literal.root().get(u"sources");
    for (qsizetype i = 0; i < list.size(); ++i) {
        const LiteralValue& entry = list.at(i);
        auto item = [&](const char16_t* key) -> const LiteralValue& { return entry.get(key); };
        // An entry without a name (a null, a number, an object without Source) is no item; the
        // ones after it still load.
        const QString name = item(u"Source").text();
        if (!entry.isObject() || name.isNull())
            continue;
        // Fields that the entry leaves out keep their present values. When a name comes twice, the
        // later entry overrides just the fields it carries.
        SourceEntry& e = p.SourceTable.try_emplace(name.toStdString()).first->second;
        const LiteralValue &byte = item(u"Byte"), &type = item(u"Type"), &bit = item(u"Bit"),
                           &units = item(u"Units"), &description = item(u"Description"),
                           &scale = item(u"Scale"), &offset = item(u"Offset");
        // An offset at or past the end of this controller's record is ignored and left unmarked,
        // so the byte from the built table stays in use.
        if (byte.isNumber() && byte.number() < p.recordLength) {
            e.Byte = byte.toInt();
            e.changed[SourceEntry::MarkByte] = 1;
        }
        if (type.isString()) {
            e.Type = type.string().toStdString();
            e.changed[SourceEntry::MarkType] = 1;
        }
        if (bit.isNumber()) {
            e.Bit = bit.toInt();
            e.changed[SourceEntry::MarkBit] = 1;
        }
        if (units.isString()) {
            e.Units = units.string().toStdString();
            e.changed[SourceEntry::MarkUnits] = 1;
        }
        if (description.isString()) {
            e.Description = description.string().toStdString();
            e.changed[SourceEntry::MarkDescription] = 1;
        }
        // sourceValue() divides by Scale, so a zero is passed over and the present scale stays. An
        // Offset of 0 is a normal value and is taken.
        if (scale.isNumber() && scale.number() != 0) {
            e.Scale = scale.number();
            e.changed[SourceEntry::MarkScale] = 1;
        }
        if (offset.isNumber()) {
            e.Offset = offset.number();
            e.changed[SourceEntry::MarkOffset] = 1;
        }
    }
}
