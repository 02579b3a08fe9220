/*
 * Turns the controller's running pulse count into stored totals, and keeps dated records of laser
 * units, thyratrons and optics in four INI files. PulseCount::Update adds the growth since the
 * last count to the two totals in Settings and starts a one-shot timer that saves them later;
 * SaveNow saves at once, and TakeLastPulseCount reads the count once more and writes what is still
 * pending. TPulseCounters works apart from this: its records go through Write, which throws when a
 * value did not reach the file.
 */
#include "PulseCounters.h"

#include "F_Settings.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/Laser.h"
#include "platform/IniStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// The last W count taken; none until the first count of this program run is read, which is the
// baseline: what the controller counted before (a run that ended, a pulse test) is not this run's.
std::optional<int> lastCount;

// The one pending save of changed counts; made on first use, owned by the application object.
QPointer<QTimer> saveTimer;
// A failed save is told once, not at every count that follows, until a save succeeds again.
bool saveFailureShown = false;

// At the end of the program no message box may hold up the exit: the error output alone is told.
void SaveCounts(bool atExit = false) {
    QString error;
    if (SavePulseCounters(&error)) {
        saveFailureShown = false;
        return;
    }
    qWarning("%s", qPrintable(error));
    if (!saveFailureShown && !atExit) {
        saveFailureShown = true;
        ShowEngineError(error);
    }
}

void SaveSoon() {
    // Without a store or an application object nothing is scheduled; the counts stay in Settings
    // until another save.
    if (!AppRegistry || !QCoreApplication::instance())
        return;
    if (!saveTimer) {
        saveTimer = new QTimer(QCoreApplication::instance());
        saveTimer->setSingleShot(true);
        saveTimer->setInterval(PulseCount::SaveDelayMs);
        QObject::connect(saveTimer, &QTimer::timeout, [] { SaveCounts(); });
    }
    // A running timer is not restarted, since counts that keep arriving would otherwise put the
    // save off again and again.
    if (!saveTimer->isActive())
        saveTimer->start();
}

// DateTimeText writes and ParseDateTime reads with this one format, so a change here makes dates
// already in the files unreadable. "M/d/yy" becomes "M/d/yyyy", and the time loses its zone field.
QString DateTimeFormat() {
    QString date = QLocale().dateFormat(QLocale::ShortFormat);
    // A two-digit year reads back as 19xx; keep all four digits.
    if (!date.contains("yyyy"))
        date.replace("yy", "yyyy");
    static const QRegularExpression zone(R"(\s*(?<![A-Za-z'])t+(?![A-Za-z']))");
    const QString time = QLocale().timeFormat(QLocale::LongFormat).remove(zone).trimmed();
    return date + " " + time;
}

} // namespace

namespace PulseCount {

// A first count of 500 only sets the baseline. 520 then adds 20 to both totals. A following 5 is
// below 520, so the controller has started again from zero: the baseline drops to 0 and 5 is
// added. A count of zero or less adds nothing.
void Update(int count) {
    if (!lastCount) {
        lastCount = std::max(count, 0);
        return;
    }
    if (count < *lastCount)
        lastCount = 0;
    if (count > 0) {
        const int added = count - *lastCount;
        Settings::TotalPulseCount += added;
        Settings::PulseCount += added;
        lastCount = count;
        if (added != 0)
            SaveSoon();
    }
}

// TotalPulseCount goes on, and lastCount is kept, so that pulses already counted are not added
// again by the next Update.
void Reset() {
    Settings::PulseCount = 0;
    SaveNow();
}

// The timer is stopped first, so that the same counts are not saved a second time when it runs
// out.
void SaveNow() {
    if (saveTimer)
        saveTimer->stop();
    SaveCounts();
}

bool SavePending() {
    return saveTimer && saveTimer->isActive();
}

int LastCount() {
    return lastCount.value_or(0);
}

void SetLastCount(int count) {
    // Sets a baseline by hand: after 100, an Update with 130 adds 30 even if no count was read
    // before.
    lastCount = count;
}

void ForgetLastCount() {
    lastCount.reset();
}

QString Text(int64_t count) {
    return QLocale().toString(qlonglong(count));
}

} // namespace PulseCount

void TakeLastPulseCount() {
    double x = 0, y = 0, z = 0, w = 0;
    // The order of the tests matters: the pointer comes first, and a silent controller is not
    // asked for its position. The pulse count is the W value, rounded because positions are
    // doubles.
    if (Laser && Laser->HardwareFound && !Laser->ControllerSilent() && Laser->GetPosition(x, y, z, w))
        PulseCount::Update(int(std::lround(w)));
    SavePendingPulseCounters();
}

void SavePendingPulseCounters() {
    if (PulseCount::SavePending()) {
        saveTimer->stop();
        // Passing true keeps a failed save from opening a message box while the program ends.
        SaveCounts(true);
    }
}

TPulseCounters::TPulseCounters() {
    Open(Folder());
}

TPulseCounters::TPulseCounters(const QString& folder) {
    Open(folder);
}

TPulseCounters::~TPulseCounters() = default;

void TPulseCounters::Open(const QString& folder) {
    QDir().mkpath(folder);
    laser = std::make_unique<IniStore>(folder + "/LaserPulses.ini");
    thyratron = std::make_unique<IniStore>(folder + "/ThyratronExchange.ini");
    cleaning = std::make_unique<IniStore>(folder + "/OpticCleaning.ini");
    exchange = std::make_unique<IniStore>(folder + "/OpticExchange.ini");
}

// Made at the first call and kept to the end of the program, so a folder set later is not used
// until the next start.
TPulseCounters* TPulseCounters::GetInstance() {
    static TPulseCounters* instance = new TPulseCounters;
    return instance;
}

QString TPulseCounters::Folder() {
    const QString def = IniStore::configFolder();
    if (!AppRegistry)
        return def;
    const QString folder = AppRegistry->readString("PathNames", "PulseCountersFolder", QString());
    return folder.isEmpty() ? def : folder;
}

QString TPulseCounters::DateTimeText(const QDateTime& dt) {
    return QLocale().toString(dt, DateTimeFormat());
}

QDateTime TPulseCounters::ParseDateTime(const QString& text) {
    return QLocale().toDateTime(text.trimmed(), DateTimeFormat());
}

// Reads the value back through a second store on the same path, because the first would answer
// from memory even if the file had refused it.
void TPulseCounters::Write(IniStore& file, const QString& section, const QString& name,
                           const QString& value) {
    // Saved here rather than by the write, so that the failure is told once, by the exception.
    bool saved;
    {
        const IniStore::Batch batch(file);
        saved = file.writeString(section, name, value) && file.save();
    }
    // The store keeps the value in memory when the file refuses it; the caller must learn of it.
    if (!saved || IniStore(file.path(), false).readString(section, name, QString()) != value) {
        const QString why = file.saveError();
        throw PulseCounterWriteError(
            QStringLiteral("Error writing to %1%2")
                .arg(QDir::toNativeSeparators(file.path()), why.isEmpty() ? "" : ": " + why)
                .toStdString());
    }
}

// A unit already on file is left alone, so entering its number again resets neither its date nor
// its pulses.
void TPulseCounters::AppendUnit(IniStore& file, const QString& id, const QDateTime& dt, int nbPulses) {
    if (file.hasSection(id))
        return;
    Write(file, id, "InstallationDate", DateTimeText(dt));
    Write(file, id, "NumberOfPulses", QString::number(nbPulses));
}

void TPulseCounters::AppendEvent(IniStore& file, const QDateTime& dt, int nbPulses) {
    // The date text is the section name, so two events with the same text count as one and the
    // second is dropped.
    const QString section = DateTimeText(dt);
    if (file.hasSection(section))
        return;
    Write(file, section, "NumberOfPulses", QString::number(nbPulses));
}

void TPulseCounters::AppendLaserUnitPulses(const QString& laserId, const QDateTime& installationDateTime,
                                           int nbPulses) {
    AppendUnit(*laser, laserId, installationDateTime, nbPulses);
}

void TPulseCounters::AppendThyratronExchangeData(const QString& thyratronId,
                                                 const QDateTime& installationDateTime, int nbPulses) {
    AppendUnit(*thyratron, thyratronId, installationDateTime, nbPulses);
}

void TPulseCounters::AppendOpticCleaningData(const QDateTime& cleaningDateTime, int nbPulses) {
    AppendEvent(*cleaning, cleaningDateTime, nbPulses);
}

void TPulseCounters::AppendOpticExchangeData(const QDateTime& exchangeDateTime, int nbPulses) {
    AppendEvent(*exchange, exchangeDateTime, nbPulses);
}

void TPulseCounters::UpdateLaserPulses(int64_t pulses) {
    UpdatePulses(pulses, *laser);
}

void TPulseCounters::UpdateThyratronExchangeData(int64_t pulses) {
    UpdatePulses(pulses, *thyratron);
}

// Writes the count to the unit installed last; older units keep their final numbers. With A from
// 2021, B from 2023 and C with an unreadable date, B gets it. Of two equal dates the one listed
// first wins, and units dated before 2000, like an empty file, lead to no write.
void TPulseCounters::UpdatePulses(int64_t pulses, IniStore& iniFile) {
    iniFile.reload();
    QDateTime reference(QDate(2000, 1, 1), QTime(1, 1, 1, 1));
    QString candidate;
    for (const QString& section : iniFile.sections()) {
        const QDateTime installed = ParseDateTime(iniFile.readString(section, "InstallationDate"));
        if (installed.isValid() && installed > reference) {
            reference = installed;
            candidate = section;
        }
    }
    if (!candidate.isEmpty())
        Write(iniFile, candidate, "NumberOfPulses", QString::number(pulses));
}

QString TPulseCounters::ReadFullFile(IniStore& iniFile) {
    // Picks up what was written to the file since it was last loaded.
    iniFile.reload();
    QString text;
    for (const QString& section : iniFile.sections()) {
        text += section + " ";
        for (const QString& name : iniFile.names(section))
            text += name + "=" + iniFile.readString(section, name) + " ";
        text += "\r\n";
    }
    return text;
}

QString TPulseCounters::GetLaserPulseData() {
    return ReadFullFile(*laser);
}

QString TPulseCounters::GetThyratronExchangeData() {
    return ReadFullFile(*thyratron);
}

QString TPulseCounters::GetOpticCleaningData() {
    return ReadFullFile(*cleaning);
}

QString TPulseCounters::GetOpticExchangeData() {
    return ReadFullFile(*exchange);
}

QString TPulseCounters::Overview(int item) {
    // These numbers are the same as the item of SetFromDataEntry; any other gives an empty text.
    switch (item) {
    case 0:
        return GetLaserPulseData();
    case 1:
        return GetThyratronExchangeData();
    case 2:
        return GetOpticCleaningData();
    case 3:
        return GetOpticExchangeData();
    default:
        return QString();
    }
}

// Only item 0 with a part number stores anything, as a new laser unit with 0 pulses; other items
// just return their listing. The part number is checked first for every item, and a failed write
// throws out of here.
QString TPulseCounters::SetFromDataEntry(int item, const QString& partNumber, const QDate& date,
                                         const QTime& time) {
    if (!IniStore::isStorable(partNumber))
        throw PulseCounterInputError("The part number holds a control character and cannot be stored.");
    if (!partNumber.isEmpty() && item == 0)
        AppendLaserUnitPulses(partNumber, QDateTime(date, time), 0);
    return Overview(item);
}
