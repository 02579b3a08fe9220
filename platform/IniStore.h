// A small INI store in place of the Windows registry key and the Windows ini-file routines.
// Sections and names keep their order, values are kept verbatim as text, names and sections
// compare case-blind, saves are atomic (write a temporary file, then rename) and the file is
// readable by its user only (mode 0600) unless the store is opened for a shared file (drawings
// in a logos folder), which gets the mode the user's umask gives new files. Not QSettings: that
// reorders groups, splits names at "/" and turns commas into lists.
//
// A file line holds one section header or one name=value pair, so a section, name or value with a
// control character (a line feed above all) could add lines of its own and rewrite other values.
// The store refuses such writes instead of escaping them: every value it keeps is one line by
// nature (numbers, paths, names, part numbers), existing files keep reading exactly as before
// (an escape such as "\n" would change what a stored path like "c:\temp\new" means), and the
// files stay plain for the people who edit them by hand. A refused write changes nothing. A TAB
// stays on its line and is kept in values, as hand-edited files hold it.
//
// A file that exists but cannot be read (permissions, a folder, a FIFO or a device in its place,
// an absurd size) is never overwritten: loadError() says why, and every save is refused with that
// reason.
//
// A save changes only the lines whose values changed: blank lines (inside sections too), comments
// and other lines that are not values, a UTF-8 byte-order mark, and each untouched line's bytes,
// code and line end stay as they were. A changed line keeps its code (where that code holds it)
// and its line end; a line added takes the file's form (see setLineEnd()), a value added to a
// section goes after its last line that is not blank, and a section added is parted from what
// comes before by one blank line. Where a section or a name appears twice, the first place holds
// it: a repeated section header is dropped, and a repeated name's value goes to its first line.
//
// Text: each line is read as UTF-8 when it is valid UTF-8, otherwise as Windows-1252 (the text of
// files written on Windows, where 0x80-0x9F are characters such as the euro sign and quotes), so a
// UTF-8 file with one hand-edited Windows byte keeps its UTF-8 values. A line that no write
// changed is written back byte for byte. A line written anew is written in Windows-1252 when the
// file's text is Windows-1252 and that code holds the line (and the line cannot be taken for
// UTF-8), otherwise in UTF-8; so load, save and load give the same store.
//
// Several writers share one file (store objects of one program, other programs, two logins
// sharing a folder): a save takes the file's save lock (see AtomicSave::Session), reads the file
// anew, applies the changes this store made since it last saved, and writes. No value another
// writer saved is lost, and none of ours.
#pragma once

#include "TextCode.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace inistore {
// Positions in a table of names (open addressing): -1 free, -2 a removed name, else an index.
// Each slot keeps its name's hash beside the index, so a look-up compares hashes in the table
// itself and reads an entry only for a name it matches (one cache miss a name, not two).
struct Slot {
    qint32 index = -1;
    quint32 hash = 0;
};
struct Slots {
    std::vector<Slot> slot;
    qint32 live = 0, used = 0;
};
} // namespace inistore

class IniStore {
public:
    // Who may read the saved file: its user only (settings, counters), or whoever the user's
    // umask lets read new files (documents other accounts load, such as drawings).
    enum class Access { Private, Shared };

    // Opens the store on a file; a missing file reads as empty. Nothing is written until save().
    explicit IniStore(const QString& path, bool autoSave = true, Access access = Access::Private);
    ~IniStore();

    QString path() const { return m_path; }

    // The most a store's file may hold, read or written: far above any settings or counter file,
    // and the size of the largest drawing. A save that would write more is refused before anything
    // is written, so every file a store saves it reads again.
    static constexpr qint64 MaxFileSize = 64 << 20;
    // Why a text of that many bytes cannot be saved, or empty when it can.
    static QString sizeRefusal(qint64 bytes);

    // Reads the file anew (values that other programs write are seen at the next read). A missing
    // file reads as empty; one that cannot be read keeps what the store holds and sets loadError().
    bool reload();
    // Why the file could not be read at the last reload (then saves are refused), or empty.
    QString loadError() const;
    // Saves atomically, with mode 0600 for a private store: under the file's save lock the file is
    // read anew and the changes written since the last save are applied to it (a store filled by
    // fromText() is written whole). Returns false when the file cannot be written; the old file
    // then stays as it was and the changes stay to be saved.
    bool save();
    // Why the last save() failed, naming the file, empty after a successful one.
    QString saveError() const;

    bool hasSection(const QString& section) const;
    bool hasValue(const QString& section, const QString& name) const;
    QStringList sections() const;
    QStringList names(const QString& section) const;

    QString readString(const QString& section, const QString& name, const QString& def = QString()) const;
    // The stored text converted; a text that is not a whole number gives the default.
    int readInteger(const QString& section, const QString& name, int def) const;
    // "0" is false, any other whole number is true; a missing or non-numeric value gives the default.
    bool readBool(const QString& section, const QString& name, bool def) const;

    // Writing changes memory and, with autoSave, saves at once (taking in what others saved). A
    // section, name or value the file cannot hold (see isStorable(); a value equal to the one
    // stored is always taken back) is refused: false, nothing changes, saveError() says why, and
    // an auto-saving store also tells the failure handler. With autoSave, false also when the
    // save failed (saveError() says why; memory holds the new value).
    bool writeString(const QString& section, const QString& name, const QString& value);
    bool writeInteger(const QString& section, const QString& name, int value);
    bool writeBool(const QString& section, const QString& name, bool value);
    void deleteValue(const QString& section, const QString& name);
    void eraseSection(const QString& section);

    // True when a text holds no control character (line feed, carriage return, tab and the rest
    // of Unicode's Cc class), so that it stays on its line, and is whole UTF-16 (no lone
    // surrogate, which no file text can hold). A value name also must not hold "=" nor begin
    // with "[" or ";".
    static bool isStorable(const QString& text);
    static bool isStorableName(const QString& name);
    // As isStorable(), but a TAB and the C1 controls that a Windows-1252 line reads as (every one
    // but NEL, U+0085, which some readers take for a line end) are allowed: they stay on their line.
    static bool isStorableValue(const QString& text);

    // Called when the save that a write of an auto-saving store makes fails: once, until a save of
    // that store succeeds again, and not for a file that could not be read (loadError() told that);
    // and at every write such a store refuses.
    // It runs on the writing thread with the store locked: it should only pass the text on.
    static void setAutoSaveFailureHandler(std::function<void(const QString&)> handler);

    // Turns saving at every write on or off; returns what it was.
    bool setAutoSave(bool on);
    // While it lives, writes only change memory, so that a batch of them reaches the file in one
    // save() (all or nothing). An auto-saving store first takes in what others saved, as each of
    // its writes does.
    class Batch {
    public:
        explicit Batch(IniStore& store);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        IniStore& m_store;
        bool m_was;
    };

    // The line end of lines written anew: the file's (CR LF when most lines read had CR LF,
    // otherwise LF); in a new file CR LF for the files of the Windows-era programs, or LF for files
    // that other Linux programs write too.
    enum class LineEnd { Windows, AsRead };
    void setLineEnd(LineEnd lineEnd);

    // The whole text as it would be saved.
    QByteArray toText() const;
    // Replaces the contents with a parsed text; the next save() writes the store whole. A text
    // larger than MaxFileSize leaves the store empty with loadError() saying why.
    void fromText(const QByteArray& text);

    // The folder of the user's configuration ("~/.config/Orvendal"), overridable with ORVENDAL_CONFIG_DIR.
    static QString configFolder();

private:
    // The store keeps the text it read and points into it: a line that no write changed is written
    // back from there, byte for byte and with its own line end, and costs no more than a few
    // numbers. Names are found through hash tables of their case-folded text, so a load takes time
    // in step with the file's size whatever its shape (names per section, sections, lines, blank
    // lines, line length), and memory of about the file's size plus 60 bytes for each name and
    // 100 for each section: at most 32 times the size of a file of the shortest possible lines,
    // about 4 times for an ordinary settings file or drawing.
    enum class Kind : quint8 { Value, Blank, Other, Gone };
    using Slot = inistore::Slot;
    using Slots = inistore::Slots;
    struct Entry {
        qint32 start = 0, length = 0; // its line(s) in m_text, line ends included; 0: made here
        quint32 hash = 0;             // of the case-folded name
        qint32 fresh = -1;            // in m_fresh: the name and value written anew
        Kind kind = Kind::Value;      // a value, a run of blank lines, a comment or other line
        // the code the line was read in: a new value goes in the same code where it can
        TextCode::Line code = TextCode::Line::Ascii;
    };
    struct Fresh {
        QString name, value;
    };
    struct Section {
        qint32 start = 0, length = 0; // the header line in m_text; 0: made here
        quint32 hash = 0;
        qint32 fresh = -1; // in m_fresh: the name of a section made here
        bool gone = false;
        std::vector<Entry> entries;
        Slots names;
    };
    // A change made since the last save, applied again to the file as it is then.
    struct Change {
        enum Kind { Set, Delete, Erase } kind;
        QString section, name, value;
    };
    static quint32 hashOf(const QString& name);
    QByteArrayView lineOf(qint32 start, qint32 length) const;
    QString sectionName(const Section& s) const;
    QString nameOf(const Entry& e) const;
    QString valueOf(const Entry& e) const;
    qint32 findSection(const QString& name) const;
    qint32 findEntry(const Section& s, const QString& name) const;
    const Entry* findEntry(const QString& section, const QString& name) const;
    qint32 addSection(const QString& name);
    void addEntry(Section& s, const QString& name, const QString& value);
    void clearText();
    bool changed();
    bool refuse(const QString& why);
    void tellFailure();
    bool readFile();
    void parse(const QByteArray& text);
    void apply(const Change& change);
    void record(Change change);
    QByteArray encodeLine(const QString& line, TextCode::Line code = TextCode::Line::Ascii) const;
    QByteArray lineEnd() const;

    QString m_path;
    bool m_autoSave;
    Access m_access;
    QString m_saveError;
    QString m_loadError;
    bool m_windows = false; // the file's text is Windows-1252: new lines are written so too
    LineEnd m_lineEndRule = LineEnd::Windows;
    bool m_readCrlf = true;         // most lines of the file read had CR LF line ends
    bool m_readAny = false;         // a file was read
    bool m_whole = false;           // filled by fromText(): saved whole, not merged
    bool m_autoSaveFailing = false; // the last automatic save failed and was told
    QByteArray m_text;              // the text read
    qint32 m_preambleEnd = 0;       // the lines before the first section (a byte-order mark too)
    std::vector<Section> m_sections;
    Slots m_sectionSlots;
    std::vector<Fresh> m_fresh;
    QVector<Change> m_pending; // changes not saved yet
    mutable std::recursive_mutex m_mutex;
};
