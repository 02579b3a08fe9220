// The templates manager: the modal window in which the operator ticks template files to open,
// looks at their previews and moves template files into the backup folder.
#pragma once

#include <QDialog>
#include <QImage>
#include <QStringList>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

class TFTemplatesManager : public QDialog {
    Q_OBJECT
public:
    explicit TFTemplatesManager(QWidget* parent = nullptr);

    void SetTemplatesList(const QStringList& t);
    // Opens the manager modally; returns when it closes.
    void ShowManager();
    bool isActivated() const { return IsActifForm; }
    QStringList GetOpenTemplatesNames() const;
    // Raises TemplateError when the preview is missing or unreadable (the previous picture stays).
    void veiwimage(const QString& templatename);
    // Moves the template's XML file and preview into "Templates/Backup/" with a time stamp (and
    // "_2", "_3", ... behind it where a backup of that name and second is there already). Returns
    // what could not be moved and why; empty when every file there was moved.
    static QString MoveToBackup(const QString& name);

    void Timer1Timer();
    void CheckListBox1Click();
    void ButtonDeleteClick();
    void ButtonImportClick();
    void ButtonCloseClick();
    void FormCloseQuery();
    // Esc closes like the close box.
    void reject() override;

    QListWidget* CheckListBox1;
    QGroupBox* GroupBoxtemplateveiw;
    QLabel* Image1;
    QPushButton* ButtonImport;
    QPushButton* ButtonClose;
    QPushButton* ButtonDelete;
    QTimer* Timer1;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowPicture();

    bool IsActifForm = false;
    QImage preview;
};
