// Pulse counting for service: the settings dialog's pulse counter that follows the controller's
// W count (total and resettable count, Settings::TotalPulseCount and Settings::PulseCount), and the
// service counter files of TPulseCounters (laser units, thyratrons, optic cleanings and exchanges).
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <stdexcept>

class IniStore;

// Raised when a counter file cannot be written; names the file.
class PulseCounterWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised when an entered text cannot be stored (a part number with a control character).
class PulseCounterInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The settings dialog's pulse counter (widget-free part of its pulse-count handlers).
// Changed counts reach the settings store soon after they change (at most one save per
// SaveDelayMs), so that a killed or crashed program loses at most that much counting.
namespace PulseCount {
constexpr int SaveDelayMs = 1000;
// Takes the controller's current W count into both counts. The first count of a program run is
// the baseline and adds nothing; a count below the last one (the controller's counter was reset)
// starts again from 0. A count read just before the controller's counter is reset keeps the
// pulses fired since the last reading.
void Update(int count);
// "Reset": the resettable count to 0 and saved at once; the total and the last W count stay.
void Reset();
// Writes both counts now (Hardware/TotalPulseCount and PulseCount) and drops a pending save.
void SaveNow();
// True while a save of changed counts is waiting for its turn.
bool SavePending();
// The last W count taken (0 while there is none yet).
int LastCount();
void SetLastCount(int count);
// No count taken yet: the next one is the baseline (as at the start of the program).
void ForgetLastCount();
// A count as the labels show it: whole number with the locale's group separators.
QString Text(int64_t count);
} // namespace PulseCount

// On the way out (every way: the close, a signal, a display gone): the controller's last W count
// is taken where it answers, and counts waiting for their save are saved now (no box).
void TakeLastPulseCount();

class TPulseCounters {
public:
    // The four files by bare name in Folder().
    TPulseCounters();
    // Opens the files in another folder (tests).
    explicit TPulseCounters(const QString& folder);
    ~TPulseCounters();
    static TPulseCounters* GetInstance();

    // PathNames/PulseCountersFolder, default the user's configuration folder.
    static QString Folder();
    // Date and time as section names and values: the locale's short date (four-digit year) and
    // long time.
    static QString DateTimeText(const QDateTime& dt);
    static QDateTime ParseDateTime(const QString& text);

    void AppendLaserUnitPulses(const QString& laserId, const QDateTime& installationDateTime, int nbPulses);
    void AppendThyratronExchangeData(const QString& thyratronId, const QDateTime& installationDateTime,
                                     int nbPulses);
    void AppendOpticCleaningData(const QDateTime& cleaningDateTime, int nbPulses);
    void AppendOpticExchangeData(const QDateTime& exchangeDateTime, int nbPulses);
    void UpdateLaserPulses(int64_t pulses);
    void UpdateThyratronExchangeData(int64_t pulses);
    void UpdatePulses(int64_t pulses, IniStore& iniFile);
    QString GetLaserPulseData();
    QString GetThyratronExchangeData();
    QString GetOpticCleaningData();
    QString GetOpticExchangeData();
    static QString ReadFullFile(IniStore& iniFile);

    // The "Pulse" page: the overview of item 0 "Laser", 1 "Thyratron", 2 "Optic Cleaning",
    // 3 "Optic Exchange" (empty for any other), and its Set button. A part number with a control
    // character, which would add lines of its own to the file, raises PulseCounterInputError.
    QString Overview(int item);
    QString SetFromDataEntry(int item, const QString& partNumber, const QDate& date, const QTime& time);

    IniStore& LaserPulses() { return *laser; }
    IniStore& ThyratronExchange() { return *thyratron; }
    IniStore& OpticCleaning() { return *cleaning; }
    IniStore& OpticExchange() { return *exchange; }

private:
    void Open(const QString& folder);
    static void AppendUnit(IniStore& file, const QString& id, const QDateTime& dt, int nbPulses);
    static void AppendEvent(IniStore& file, const QDateTime& dt, int nbPulses);
    static void Write(IniStore& file, const QString& section, const QString& name, const QString& value);

    std::unique_ptr<IniStore> laser, thyratron, cleaning, exchange;
};
