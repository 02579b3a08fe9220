// The settings dialog's backup group: the manual and the automatic backup, the backup folder and
// the archiver's link.
#include "F_SettingsDialog.h"
#include "OutsidePrograms.h"

#include "platform/IniStore.h"

#include <QDate>
#include <QDir>
#include <QLabel>
#include <QPushButton>

using namespace Settings;

// Both the manual and the automatic backup end here. An empty result from the run leaves the label
// on the date it already shows.
void TfrmSettings::RunBackup() {
    const QString recorded = Backup::Run();
    if (!recorded.isEmpty())
        lastbackupdate->setText(recorded);
}

// The last date is read from the store at the call, not from BackupDateText; with no store open it
// counts as "N/A", the same as a missing entry.
void TfrmSettings::AutoBackup() {
    const QString last =
        AppRegistry ? AppRegistry->readString("Backup", "Backupdate", "N/A") : QString("N/A");
    if (Backup::Due(Auto_Backup, last, QDate::currentDate()))
        RunBackup();
}

void TfrmSettings::ButtonManualBackupClick() {
    // Nothing set: the operator is told what to set, instead of a button that does nothing.
    const QString missing = Backup::MissingSettings();
    if (!missing.isEmpty()) {
        if (ShowError)
            ShowError(missing);
        return;
    }
    Button_Manual_Backup->setEnabled(false);
    RunBackup();
    Button_Manual_Backup->setEnabled(true);
}

void TfrmSettings::ButtonBackupFolderClick() {
    if (!PickFolder || !AppRegistry)
        return;
    const QString folder = PickFolder("Please select a directory for Auto Backups");
    // A cancelled folder dialog gives empty text, so the stored path stays as it was.
    if (folder.isEmpty())
        return;
    // Checked before the write, so a refused name changes neither the store nor the label.
    if (!IniStore::isStorable(folder)) {
        ShowError("The folder name holds a control character and cannot be used for backups.");
        return;
    }
    // Written here and not with OK: Cancel only reloads from the store, so it does not bring the
    // earlier folder back.
    AppRegistry->writeString("Backup", "BackupPath", QDir::toNativeSeparators(folder));
    Label_backup_Path->setText(AppRegistry->readString("Backup", "BackupPath", Backup::DefaultBackupPath));
}

void TfrmSettings::ButtonVaultrelLinkClick() {
    if (!AppRegistry)
        return;
    const QString link = AppRegistry->readString("Backup", "VaultrelLink", Backup::DefaultVaultrelLink);
    // Only a Yes goes on to the file choice; without a question handler the link stays unchanged.
    if (!AskYesCancel ||
        !AskYesCancel("Current Vaultrel link is " + link + "\r\n" + "Do you want to change it ?"))
        return;
    if (!PickFile)
        return;
    const QString file = PickFile("Please select Vaultrel", "Vaultrel (Vaultrel Vaultrel.exe)");
    if (file.isEmpty())
        return;
    if (!IniStore::isStorable(file)) {
        ShowError("The file name holds a control character and cannot be used as the Vaultrel link.");
        return;
    }
    AppRegistry->writeString("Backup", "VaultrelLink", QDir::toNativeSeparators(file));
}
