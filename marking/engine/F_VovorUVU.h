// The logo editor: turns a DXF drawing into a logo drawing file, shows it, hides layers,
// suppresses single objects and saves it into the logo folder beside the executable.
#pragma once

#include <QDialog>
#include <functional>

class QAction;
class QGroupBox;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QStatusBar;
class QWidget;
class TCADOnPaintBox;

class TfrmVovorUVU : public QDialog {
    Q_OBJECT
public:
    explicit TfrmVovorUVU(QWidget* parent = nullptr);
    ~TfrmVovorUVU() override;

    // The logo folder: AppDir + "logos".
    static QString LogoFolder();

    TCADOnPaintBox* CADOnPaintBox = nullptr;
    bool Dirty = false;

    QPushButton* ButtonSave;
    QPushButton* ButtonOpen;
    QPushButton* ButtonImport;
    QPushButton* ButtonZoomAll;
    QPushButton* ButtonClose;
    QGroupBox* GroupBoxLayers;
    QListWidget* CheckListBoxLayers;
    QWidget* PaintBox;
    QStatusBar* StatusBar;
    QMenu* PopupMenu;
    QAction* MenuSurpress;
    bool PopupEnabled = false;

    // The file choosers and the warning question; replaceable so the form runs without a person.
    // An empty file name means the dialog was cancelled.
    std::function<QString(const QString& folder, const QString& suggested)> ChooseSaveFile;
    std::function<QString(const QString& folder)> ChooseOpenFile;
    std::function<QString(const QString& folder)> ChooseDXFFile;
    std::function<bool(const QString& question)> Confirm;
    std::function<void(const QString& text)> ShowError;

    void FillLayerList();

public slots:
    void SaveClick();
    void OpenClick();
    void ImportDXFClick();
    void ZoomAllClick();
    void LayerClick(QListWidgetItem* item);
    void SurpressClick();
    // After the drawing's own selection on a mouse press: the pop-up menu follows the selection.
    void PaintBoxMouseDown();

protected:
    void showEvent(QShowEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_saveName;
};
