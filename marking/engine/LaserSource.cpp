/*
 * Lists the laser sources an operator can choose and runs the driver package behind the chosen
 * one. A folder scan loads each package just long enough to read its model name; choosing an entry
 * then closes the old package, loads the new one and binds its routines by name. A routine the
 * package does not export stays null, and those null pointers decide both which controls the page
 * shows and which calls are passed on. Settings::LaserName ties the stored choice to an entry, so
 * the list has to be filled before a stored name can be found in it.
 */
#include "LaserSource.h"

#include "Logging.h"
#include "Settings.h"

#include <QDir>
#include <QLibrary>

TLaserSource* LaserSource = nullptr;

// Select tells these two apart by index, and their texts are also what Settings::LaserName stores:
// with a changed text, an older stored name is no longer found.
const char* const TLaserSource::FixedEntries[2] = {"Pulse Triggered laser - No software control",
                                                   "Gated Output laser - No software control"};

QString PackageModel(RO60_GetLaserModel_t getModel) {
    if (!getModel)
        return QString();
    char buffer[RO60_MODEL_BUFFER_SIZE] = {};
    getModel(buffer, sizeof buffer);
    // The last byte is forced to zero, so a package that fills the whole buffer still yields a
    // terminated string.
    buffer[sizeof buffer - 1] = 0;
    return QString::fromLatin1(buffer).trimmed();
}

// Defined here and not in the header, where QLibrary is only declared: the unique_ptr member needs
// the complete type.
TLaserSource::TLaserSource() = default;

TLaserSource::~TLaserSource() {
    unload(true);
    if (LaserSource == this)
        LaserSource = nullptr;
}

// Destruction ends with ShutDownLaser, a change of entry with CloseLaser; neither stands in for
// the other when it is not exported. The call comes before the library goes, since its code lives
// there.
void TLaserSource::unload(bool shutDown) {
    if (m_lib) {
        if (shutDown && ShutDownLaser)
            ShutDownLaser();
        else if (!shutDown && CloseLaser)
            CloseLaser();
        // Destroying a QLibrary does not unload it, hence the explicit call before the reset.
        m_lib->unload();
        m_lib.reset();
    }
    // These pointers lead into the library just unloaded. Cleared, they read as "not supported" to
    // every caller that tests them.
    ShowPanel = nullptr;
    GetLaserModel = nullptr;
    OpenLaser = nullptr;
    CloseLaser = nullptr;
    StartUpLaser = nullptr;
    ShutDownLaser = nullptr;
    LaserState = nullptr;
    SetLaserFrequency = nullptr;
    GetLaserFrequency = nullptr;
    SetLaserCurrent = nullptr;
    GetLaserCurrent = nullptr;
    SetLaserPower = nullptr;
    GetLaserPower = nullptr;
    LaserEmissionOn = nullptr;
    LaserEmissionOff = nullptr;
    LaserIsEmitting = nullptr;
    LaserReport = nullptr;
    GetMaxPulseRate = nullptr;
}

void TLaserSource::scanFolder(const QString& folder) {
    QDir dir(folder);
    // An empty name must be caught here, because QDir takes it as the working folder.
    if (folder.isEmpty() || !dir.exists())
        return;
    const QStringList files = dir.entryList({"RO60_*.so"}, QDir::Files, QDir::Name);
    for (const QString& f : files) {
        const QString path = dir.absoluteFilePath(f);
        QLibrary lib(path);
        if (!lib.load()) {
            LogDebug("Laser package " + path + " not loaded: " + lib.errorString());
            continue;
        }
        auto getModel = reinterpret_cast<RO60_GetLaserModel_t>(lib.resolve("GetLaserModel"));
        const QString model = PackageModel(getModel);
        if (model.isEmpty())
            LogDebug("Laser package " + path + " names no model; not listed");
        else if (!LaserPackageNames.contains(path)) {
            // Both lists grow together: a package's index in Entries is also its index in
            // LaserPackageNames.
            Entries << model;
            LaserPackageNames << path;
        }
        // Balances the load above; a package that m_lib also holds stays loaded, as QLibrary
        // counts its users.
        lib.unload();
    }
}

void TLaserSource::LoadLaserSourcePackage() {
    Entries = {FixedEntries[0], FixedEntries[1]};
    LaserPackageNames = {QString(), QString()};
    // Only the package folder: a working folder may be anyone's, and loading a package runs its code.
    scanFolder(Settings::LaserPackageFolder);
    // Only the index is set. Nothing is loaded and the stored name is kept, for ApplyLaserSettings
    // to compare with Text().
    ItemIndex = 0;
}

// Needs m_lib loaded. The casts are unchecked, so each type must match the signature the package
// exports under that name.
void TLaserSource::bindAll() {
    auto get = [this](const char* name) { return m_lib->resolve(name); };
    ShowPanel = reinterpret_cast<RO60_ShowPanel_t>(get("ShowPanel"));
    GetLaserModel = reinterpret_cast<RO60_GetLaserModel_t>(get("GetLaserModel"));
    OpenLaser = reinterpret_cast<RO60_OpenLaser_t>(get("OpenLaser"));
    CloseLaser = reinterpret_cast<RO60_CloseLaser_t>(get("CloseLaser"));
    StartUpLaser = reinterpret_cast<RO60_StartUpLaser_t>(get("StartUpLaser"));
    ShutDownLaser = reinterpret_cast<RO60_ShutDownLaser_t>(get("ShutDownLaser"));
    LaserState = reinterpret_cast<RO60_LaserState_t>(get("LaserState"));
    SetLaserFrequency = reinterpret_cast<RO60_SetLaserFrequency_t>(get("SetLaserFrequency"));
    GetLaserFrequency = reinterpret_cast<RO60_GetLaserFrequency_t>(get("GetLaserFrequency"));
    SetLaserCurrent = reinterpret_cast<RO60_SetLaserCurrent_t>(get("SetLaserCurrent"));
    GetLaserCurrent = reinterpret_cast<RO60_GetLaserCurrent_t>(get("GetLaserCurrent"));
    SetLaserPower = reinterpret_cast<RO60_SetLaserPower_t>(get("SetLaserPower"));
    GetLaserPower = reinterpret_cast<RO60_GetLaserPower_t>(get("GetLaserPower"));
    LaserEmissionOn = reinterpret_cast<RO60_LaserEmissionOn_t>(get("LaserEmissionOn"));
    LaserEmissionOff = reinterpret_cast<RO60_LaserEmissionOff_t>(get("LaserEmissionOff"));
    LaserIsEmitting = reinterpret_cast<RO60_LaserIsEmitting_t>(get("LaserIsEmitting"));
    LaserReport = reinterpret_cast<RO60_LaserReport_t>(get("LaserReport"));
    GetMaxPulseRate = reinterpret_cast<RO60_GetMaxPulseRate_t>(get("GetMaxPulseRate"));
}

const TLaserSource::PageState& TLaserSource::Select(int index) {
    // An index outside the list falls back to entry 0: with 4 entries, both -1 and 4 select 0.
    if (index < 0 || index >= Entries.size())
        index = 0;
    ItemIndex = index;
    if (Entries.isEmpty())
        return State;
    // Only a changed name swaps the package; choosing the current one again just refreshes the
    // flags below.
    if (Entries[index] != Settings::LaserName) {
        Settings::LaserName = Entries[index];
        unload(false);
        if (index < 2) {
            State.ShowPanelEnabled = false;
            State.GroupLaser = index == 0;
            State.GroupPulseCounter = index == 0;
            State.GroupPulseTrain = index == 0;
            State.GroupTimedPulse = index == 1;
            State.Caption.clear();
            FDoesPulseTrain = index == 0;
        } else {
            const QString path = LaserPackageNames.value(index);
            auto lib = std::make_unique<QLibrary>(path);
            if (lib->load()) {
                m_lib = std::move(lib);
                bindAll();
            } else {
                // After a failed load the routines are still null from unload, so the page gets
                // the fallback caption and the timed pulse group.
                LogDebug("Laser package " + path + " not loaded: " + lib->errorString());
            }
            const QString model = PackageModel(GetLaserModel);
            State.Caption = model.isEmpty() ? QStringLiteral("UNKOWN LASER MODEL") : model;
            State.ShowPanelEnabled = true;
            if (OpenLaser)
                OpenLaser();
            State.GroupLaser = false;
            State.GroupPulseCounter = GetMaxPulseRate != nullptr;
            State.GroupPulseTrain = GetMaxPulseRate != nullptr;
            State.GroupTimedPulse = GetMaxPulseRate == nullptr;
            FDoesPulseTrain = GetMaxPulseRate != nullptr;
            if (GetMaxPulseRate)
                Settings::MaxReprate = GetMaxPulseRate();
        }
    }
    // Worked out on every call from what is bound now. Entry 0 has no routines, yet its pulse
    // counter group keeps RowLaserProcs true; entry 1 leaves it false.
    State.CurrentGet = GetLaserCurrent != nullptr;
    State.CurrentSet = SetLaserCurrent != nullptr;
    State.GroupCurrent = State.CurrentGet || State.CurrentSet;
    State.PowerGet = GetLaserPower != nullptr;
    State.PowerSet = SetLaserPower != nullptr;
    State.GroupPower = State.PowerGet || State.PowerSet;
    State.FrequencyGet = GetLaserFrequency != nullptr;
    State.FrequencySet = SetLaserFrequency != nullptr;
    State.GroupFrequency = State.FrequencyGet || State.FrequencySet;
    State.GroupReport = LaserReport != nullptr;
    State.RowLaserProcs = State.GroupCurrent || State.GroupPower || State.GroupFrequency ||
                          State.GroupReport || State.GroupPulseCounter;
    return State;
}

void TLaserSource::ApplyLaserSettings() {
    if (Text() != Settings::LaserName) {
        // Looked up before the name is cleared. A name not in the list gives -1 and so entry 0,
        // whose text Select then stores instead.
        const int i = Entries.indexOf(Settings::LaserName);
        // The stored name must be chosen afresh: forget it so that the handler loads the entry.
        Settings::LaserName.clear();
        Select(i < 0 ? 0 : i);
    }
    if (SetLaserFrequency)
        SetLaserFrequency(Settings::LaserFrequency);
    if (SetLaserCurrent)
        SetLaserCurrent(Settings::LaserCurrent);
    if (SetLaserPower)
        SetLaserPower(Settings::LaserPower);
}

TLaserSource::Info TLaserSource::ReadInfo() const {
    Info info;
    // The assignment is intended: the flag shown to the caller is also the guard for the call.
    if ((info.HasFrequency = GetLaserFrequency != nullptr))
        info.Frequency = GetLaserFrequency();
    if ((info.HasPower = GetLaserPower != nullptr))
        info.Power = GetLaserPower();
    if ((info.HasCurrent = GetLaserCurrent != nullptr))
        info.Current = GetLaserCurrent();
    if ((info.HasReport = LaserReport != nullptr)) {
        std::unique_ptr<char[]> buffer(new char[RO60_REPORT_BUFFER_SIZE]());
        LaserReport(buffer.get(), RO60_REPORT_BUFFER_SIZE);
        buffer[RO60_REPORT_BUFFER_SIZE - 1] = 0;
        info.Report = QString::fromLatin1(buffer.get());
    }
    return info;
}

void TLaserSource::ShowPanelClick(bool serviceMode) {
    if (ShowPanel)
        ShowPanel(serviceMode ? 1 : 0);
}

// Sends the stored setting, so a new value must be in Settings before this is called.
void TLaserSource::SetCurrentClick() {
    if (SetLaserCurrent)
        SetLaserCurrent(Settings::LaserCurrent);
}

void TLaserSource::SetPowerClick() {
    if (SetLaserPower)
        SetLaserPower(Settings::LaserPower);
}

void TLaserSource::SetFrequencyClick() {
    if (SetLaserFrequency)
        SetLaserFrequency(Settings::LaserFrequency);
}

// Vector streaming calls this just before it opens the gate; without the routine it does nothing.
void TLaserSource::EmissionOn() {
    if (LaserEmissionOn)
        LaserEmissionOn();
}

void TLaserSource::EmissionOff() {
    if (LaserEmissionOff)
        LaserEmissionOff();
}
