// One named field of a data record and the table that maps source names to them.
#pragma once

#include <string>
#include <unordered_map>

struct SourceEntry {
    // Change marks, one per editable field, set by Movra::setSource.
    enum Mark { MarkByte, MarkType, MarkBit, MarkUnits, MarkDescription, MarkScale, MarkOffset, MarkCount };
    unsigned char changed[MarkCount] = {0, 0, 0, 0, 0, 0, 0};

    int Byte = 0;
    std::string Type = "Ux"; // no size letter: the default entry decodes as 0
    int Bit = -1;            // -1: value source; 0 or more: flag source
    std::string Units;
    std::string Description;
    double Scale = 1.0;
    double Offset = 0.0;

    SourceEntry() = default;
    SourceEntry(int byte, std::string type, int bit, std::string units, std::string description,
                double scale = 1.0, double offset = 0.0)
        : Byte(byte), Type(std::move(type)), Bit(bit), Units(std::move(units)),
          Description(std::move(description)), Scale(scale), Offset(offset) {}

    bool anyChanged() const {
        for (unsigned char c : changed)
            if (c)
                return true;
        return false;
    }
};

using SourceTableMap = std::unordered_map<std::string, SourceEntry>;
