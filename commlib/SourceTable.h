// Named fields of a controller's data record, and the builders that fill the table for
// each record layout a controller reports with "QZ".
#pragma once

#include "Movra.h"
#include "SourceEntry.h"

#include <functional>
#include <string>
#include <vector>

// Source name -> entry, as MovraPrivate holds it (SourceEntry.h).
using SourceTable = SourceTableMap;

// The four numbers of the "QZ" reply.
struct RecordLayout {
    int axes = 0;        // axis count as reported
    int general = 0;     // general-block bytes
    int coordinated = 0; // coordinated-block bytes
    int axisBlock = 0;   // bytes per axis block
};

// Stand-alone controllers and bus cards lay their data records out differently: a card's has
// fewer input banks and no amplifier, hall or handle fields.
enum class ControllerBoard { Standalone, Card };

// Sends one command (terminator CR, acknowledgement ":", trimmed) and returns the reply;
// throws the library's ErrorMessage text on failure.
using SourceQuery = std::function<std::string(const std::string& command)>;
// Fetches one data record on the command channel ("QR"); throws ErrorMessage on failure.
using SourceRecordQuery = std::function<std::vector<unsigned char>()>;

// Parses a "QZ" reply; false when it does not have exactly four comma-separated fields.
MOVRA_EXPORT bool parseRecordLayout(const std::string& reply, RecordLayout& layout);

// Axis count used for the record length and the full table: the "QZ" count, or the model
// text's sixth character for models outside the ZRCV line (see Movra's identification).
MOVRA_EXPORT int layoutAxisCount(const RecordLayout& layout, const std::string& model);

// Compact layouts (general block of 18 bytes). modelFlag: model text starts with "ZRCKL".
// Adds rows (replacing same names); failures of its queries are thrown, rows added so far stay.
MOVRA_EXPORT void buildCompactSourceTable(SourceTable& table, const RecordLayout& layout, bool modelFlag,
                                          const SourceQuery& query);

// Full layouts (any other general block), chosen by the axis-block size: 36, 28, 24 axis
// controllers, 22 slot I/O units, 0 I/O controllers, anything else general rows only.
// layoutAxes comes from layoutAxisCount. "MG_CO", "MG@AN[1]" and the per-axis "MG_AQ" failures
// are absorbed; any other failure is thrown and the rows added so far stay.
MOVRA_EXPORT void buildFullSourceTable(SourceTable& table, const RecordLayout& layout, int layoutAxes,
                                       const std::string& model, ControllerBoard board,
                                       const SourceQuery& query, const SourceRecordQuery& record);

// Both of the above: the compact table for a general block of 18, the full table otherwise.
MOVRA_EXPORT void buildSourceTable(SourceTable& table, const RecordLayout& layout, const std::string& model,
                                   ControllerBoard board, const SourceQuery& query,
                                   const SourceRecordQuery& record);
