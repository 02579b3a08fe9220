// Movra::programUpload and Movra::programDownload.
#include "ErrorMessage.h"
#include "MovraPrivate.h"
#include "Transfer.h"

#include <QMutexLocker>
#include <QString>

#include <cmath>
#include <cstdio>

namespace {

bool isCommandError(const std::string& error) {
    return movraerr::code(error) == 2010;
}

std::string trimmedText(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Positive decimal integer of a "QP" piece, 0 otherwise.
int limitOf(const std::string& piece) {
    const std::string s = trimmedText(piece);
    if (s.empty())
        return 0;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    return (*end == '\0' && v > 0 && v < 1000000000) ? static_cast<int>(v) : 0;
}

} // namespace

std::string Movra::programUpload() {
    QMutexLocker lock(d->mutex);
    d->topBitBytes = 0;
    const std::string reply = d->transact("UL", "\r", timeout_ms, std::string("\x1a:"), false, "");
    // Bytes with the top bit set are message text on the command channel: a listing that had any
    // among it may have lost program text to them.
    if (d->topBitBytes > 0)
        throw movraerr::uploadTopBit(d->topBitBytes);
    // A listing always ends with its acknowledgement; a shorter reply holds no program.
    if (reply.size() < 4)
        return {};
    return reply.substr(0, reply.size() - 4);
}

// The bytes of a program text that the controller cannot give back as program text (the top bit
// marks message text on the command channel), shown as hexadecimal with the first line holding one;
// empty when there are none. Lines are numbered from 0, as the controller and an editor's margin
// number them, and end at LF, CR LF or CR, as the download splits them.
namespace {
std::string unreturnableBytes(const std::string& program) {
    std::string shown;
    int line = 0, firstLine = -1, count = 0;
    bool seen[256] = {};
    for (size_t i = 0; i < program.size(); ++i) {
        const char ch = program[i];
        const auto b = static_cast<unsigned char>(ch);
        if (ch == '\n' || (ch == '\r' && (i + 1 == program.size() || program[i + 1] != '\n')))
            ++line;
        if (b < 0x80 || seen[b])
            continue;
        seen[b] = true;
        if (firstLine < 0)
            firstLine = line;
        if (++count <= 8) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", b);
            shown += (shown.empty() ? "" : " ") + std::string(hex);
        }
    }
    if (count == 0)
        return {};
    return shown + (count > 8 ? " ..." : "") + ", first in line " + std::to_string(firstLine);
}
} // namespace

void Movra::programDownload(const std::string& program) {
    // Said before anything goes out: text the controller would give back as message text.
    if (const std::string shown = unreturnableBytes(program); !shown.empty())
        throw movraerr::programTopBit(shown);
    // Identification when the constructor could not do it (silent connections).
    if (d->modelText.empty()) {
        std::string model;
        {
            QMutexLocker lock(d->mutex);
            model = d->transact(std::string("\x12\x16"), "\r", -2, ":", true, "");
        }
        if (model.find('?') != std::string::npos) {
            d->modelText.clear();
            throw QString::fromLatin1(transfer::unidentifiedError);
        }
        d->modelText = trimmedText(model);
        d->pciSubFamily = false;
        d->movingCheck = false;
        if (d->modelText.rfind("ZRCQU", 0) == 0)
            d->pciSubFamily = d->modelText.size() >= 7 && d->modelText[6] == 'T';
        else if (d->modelText.rfind("ZRCNPV", 0) == 0)
            d->movingCheck = true;
    }

    if (d->movingCheck)
        for (int i = 0; i < d->axes; ++i) {
            const double moving = commandValue(std::string("MG_BG") + char('A' + i));
            if (std::trunc(moving) != 0)
                throw std::string(transfer::movingError);
        }

    bool compressionDisabled = false;
    std::string text = transfer::prepareProgram(program, !d->SourceTable.empty(), compressionDisabled);

    QMutexLocker lock(d->mutex);
    d->transact("ST", "\r", -2, ":", true, "");

    if (d->lineLimit == 100) {
        try {
            const std::string qp = d->transact("QP", "\r", -2, ":", true, "");
            std::vector<std::string> pieces;
            size_t pos = 0;
            while (pos <= qp.size()) {
                size_t comma = qp.find(',', pos);
                if (comma == std::string::npos)
                    comma = qp.size();
                if (comma > pos)
                    pieces.push_back(qp.substr(pos, comma - pos));
                pos = comma + 1;
            }
            // A "PR" answer without both counts is no answer.
            if (pieces.size() >= 3 && trimmedText(pieces[0]) == "PR") {
                const int columns = limitOf(pieces[1]);
                const int lines = limitOf(pieces[2]);
                if (columns <= 0 || lines <= 0)
                    throw QString::fromLatin1(transfer::unidentifiedError);
                d->columnLimit = columns;
                d->lineLimit = lines;
            }
        } catch (const std::string&) {
        }
        if (d->modelText.rfind("ZRCNP", 0) == 0 || d->modelText.rfind("ZRCKL", 0) == 0) {
            d->lineLimit = 1000;
            d->columnLimit = 40;
        }
        if (d->lineLimit == 100) {
            try {
                std::string ruler;
                for (int i = 0; i < 4; ++i)
                    ruler += "1234567890";
                d->transact("DL\r" + ruler, "\\", -2, ":", true, "");
            } catch (const std::string& error) {
                if (!isCommandError(error))
                    throw;
                d->columnLimit = 40;
            }
            for (;;) {
                try {
                    d->transact("DL" + std::to_string(d->lineLimit) + "\r", "\\", -2, ":", true, "");
                } catch (const std::string& error) {
                    if (!isCommandError(error))
                        throw;
                    d->lineLimit -= 50;
                    for (int i = 0; i < (d->settings.silent ? 2 : 1); ++i) {
                        try {
                            d->transact("TC1", "\r", -2, ":", true, "");
                        } catch (const std::string&) {
                        }
                    }
                    break;
                }
                // A controller that accepts every size keeps the last one probed.
                if (d->lineLimit + 50 > transfer::maxProbedLines)
                    break;
                d->lineLimit += 50;
            }
        }
    }

    const bool compress = !transfer::programFits(text, d->lineLimit, d->columnLimit);
    if (compress) {
        if (compressionDisabled)
            throw transfer::compressionDisabledError(d->lineLimit, d->columnLimit);
        text = transfer::compressProgram(text, d->lineLimit, d->columnLimit);
    }

    d->transact("DL\r" + text, transfer::downloadTerminator(text), d->settings.longTimeout_ms, ":", true, "");

    if (compress)
        throw transfer::compressionWarning(d->lineLimit, d->columnLimit);
}
