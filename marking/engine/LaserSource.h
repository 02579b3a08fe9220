// The laser source: the choice of source (two kinds without software control, then one entry per
// driver package found), the loaded package and its bound routines. The settings dialog hosts the
// controls; this class decides what they show.
#pragma once

#include "platform/RO60Package.h"

#include <QString>
#include <QStringList>
#include <memory>

class QLibrary;

class TLaserSource {
public:
    TLaserSource();
    ~TLaserSource();

    TLaserSource(const TLaserSource&) = delete;
    TLaserSource& operator=(const TLaserSource&) = delete;

    // Fills the source list: the two fixed entries, then each package of Settings::LaserPackageFolder
    // (never the working folder) that names its model. Selects entry 0 (no handler).
    void LoadLaserSourcePackage();

    // What the laser page shows after a selection.
    struct PageState {
        bool ShowPanelEnabled = false;
        bool GroupLaser = false; // maximum pulse frequency
        bool GroupPulseCounter = false;
        bool GroupPulseTrain = false; // also the main window's group
        bool GroupTimedPulse = false; // also the main window's group
        bool GroupCurrent = false, CurrentGet = false, CurrentSet = false;
        bool GroupPower = false, PowerGet = false, PowerSet = false;
        bool GroupFrequency = false, FrequencyGet = false, FrequencySet = false;
        bool GroupReport = false;
        bool RowLaserProcs = false;
        QString Caption; // the dialog's caption; empty leaves it as it is
    };

    // The source list's select handler for entry `index`.
    const PageState& Select(int index);
    // Selects LaserName's entry when the list shows another, then passes the laser settings on.
    void ApplyLaserSettings();

    // Read-back for the laser information timer.
    struct Info {
        bool HasFrequency = false, HasPower = false, HasCurrent = false, HasReport = false;
        int Frequency = 0;
        double Power = 0, Current = 0;
        QString Report;
    };
    Info ReadInfo() const;

    void ShowPanelClick(bool serviceMode);
    void SetCurrentClick();
    void SetPowerClick();
    void SetFrequencyClick();

    void EmissionOn();
    void EmissionOff();
    bool DoesPulseTrain() const { return FDoesPulseTrain; }

    // The source list's entries and the package file of each (empty for the first two).
    QStringList Entries;
    QStringList LaserPackageNames;
    int ItemIndex = -1;
    QString Text() const {
        return ItemIndex >= 0 && ItemIndex < Entries.size() ? Entries[ItemIndex] : QString();
    }

    PageState State;
    bool FDoesPulseTrain = false;
    bool IsLoaded() const { return m_lib != nullptr; }

    RO60_ShowPanel_t ShowPanel = nullptr;
    RO60_GetLaserModel_t GetLaserModel = nullptr;
    RO60_OpenLaser_t OpenLaser = nullptr;
    RO60_CloseLaser_t CloseLaser = nullptr;
    RO60_StartUpLaser_t StartUpLaser = nullptr;
    RO60_ShutDownLaser_t ShutDownLaser = nullptr;
    RO60_LaserState_t LaserState = nullptr;
    RO60_SetLaserFrequency_t SetLaserFrequency = nullptr;
    RO60_GetLaserFrequency_t GetLaserFrequency = nullptr;
    RO60_SetLaserCurrent_t SetLaserCurrent = nullptr;
    RO60_GetLaserCurrent_t GetLaserCurrent = nullptr;
    RO60_SetLaserPower_t SetLaserPower = nullptr;
    RO60_GetLaserPower_t GetLaserPower = nullptr;
    RO60_LaserEmissionOn_t LaserEmissionOn = nullptr;
    RO60_LaserEmissionOff_t LaserEmissionOff = nullptr;
    RO60_LaserIsEmitting_t LaserIsEmitting = nullptr;
    RO60_LaserReport_t LaserReport = nullptr;
    RO60_GetMaxPulseRate_t GetMaxPulseRate = nullptr;

    static const char* const FixedEntries[2];

private:
    void unload(bool shutDown);
    void bindAll();
    void scanFolder(const QString& folder);

    std::unique_ptr<QLibrary> m_lib;
};

// The one laser source, made by the settings dialog; null until then.
extern TLaserSource* LaserSource;

// Reads a package's model name: trimmed, empty when it has none.
QString PackageModel(RO60_GetLaserModel_t getModel);
