/*
 * Lets the user open or import a drawing, hide its layers, surpress single objects and save the
 * result as a logo. The drawing lives in CADOnPaintBox, which reaches the widgets only through the
 * callbacks of a TCADView, while the event filter on PaintBox passes painting and mouse input to
 * it. Loading clears the drawing, reads the file, rebuilds the layer list and then zooms, in that
 * order, because the list affects the space left for the picture. Dirty marks unsaved layer and
 * surpress changes, and opening, importing and closing ask before discarding them.
 */
#include "F_VovorUVU.h"

#include "CAD.h"
#include "EngineServices.h"
#include "F_FontMetrix.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {
const char* const kLogoFilter = "Orvendal Logo files (*.ovl)";
const char* const kDXFFilter = "AutoCAD DXF files (*.dxf)";
} // namespace

QString TfrmVovorUVU::LogoFolder() {
    return AppDir + "logos";
}

TfrmVovorUVU::TfrmVovorUVU(QWidget* parent) : QDialog(parent) {
    setObjectName("frmVovorUVU");
    setWindowTitle("Logo Editor");
    resize(700, 600);
    setMinimumSize(500, 350);

    auto* left = new QVBoxLayout;
    auto makeButton = [&](const char* caption) {
        auto* b = new QPushButton(caption, this);
        b->setFixedSize(71, 71);
        left->addWidget(b);
        return b;
    };
    ButtonSave = makeButton("Save");
    ButtonOpen = makeButton("Open");
    ButtonImport = makeButton("Import DXF");
    ButtonZoomAll = makeButton("Zoom All");
    GroupBoxLayers = new QGroupBox("Layers", this);
    CheckListBoxLayers = new QListWidget(GroupBoxLayers);
    // Sorting means that a row number says nothing about the order of the objects; LayerClick
    // therefore looks layers up by name.
    CheckListBoxLayers->setSortingEnabled(true);
    auto* gl = new QVBoxLayout(GroupBoxLayers);
    gl->addWidget(CheckListBoxLayers);
    GroupBoxLayers->hide();
    left->addWidget(GroupBoxLayers, 1);
    left->addStretch();
    ButtonClose = new QPushButton("&Close", this);
    left->addWidget(ButtonClose);

    PaintBox = new QWidget(this);
    PaintBox->setAutoFillBackground(true);
    QPalette pal = PaintBox->palette();
    pal.setColor(QPalette::Window, Qt::white);
    PaintBox->setPalette(pal);
    PaintBox->setMouseTracking(true);
    StatusBar = new QStatusBar(this);

    auto* row = new QHBoxLayout;
    row->addLayout(left);
    row->addWidget(PaintBox, 1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(row, 1);
    outer->addWidget(StatusBar);

    PopupMenu = new QMenu(this);
    MenuSurpress = PopupMenu->addAction("Surpress");
    MenuSurpress->setCheckable(true);

    // The callbacks use PaintBox and StatusBar, so both widgets are created before this point.
    TCADView view;
    view.Size = [this] { return PaintBox->size(); };
    view.Repaint = [this] { PaintBox->update(); };
    view.SetCursor = [this](Qt::CursorShape shape) { PaintBox->setCursor(shape); };
    view.ShowStatus = [this](const QString& text) { StatusBar->showMessage(text); };
    CADOnPaintBox = new TCADOnPaintBox(std::move(view));
    PaintBox->installEventFilter(this);
    Dirty = false;

    // A name typed without its extension gets the filter's one.
    auto choose = [this](const QString& start, const char* filter, const char* suffix, bool save) {
        QFileDialog dialog(this, QString(), start, filter);
        dialog.setDefaultSuffix(suffix);
        if (save) {
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setOption(QFileDialog::DontConfirmOverwrite); // SaveClick asks itself
        } else {
            dialog.setFileMode(QFileDialog::ExistingFile);
        }
        // A cancelled dialog gives an empty string, which the callers take as the sign to leave
        // everything unchanged.
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };
    // Each of these members keeps its own copy of choose, so the calls still work after the
    // constructor has returned.
    ChooseSaveFile = [choose](const QString& folder, const QString& suggested) {
        return choose(QDir(folder).filePath(suggested), kLogoFilter, "ovl", true);
    };
    ChooseOpenFile = [choose](const QString& folder) { return choose(folder, kLogoFilter, "ovl", false); };
    ChooseDXFFile = [choose](const QString& folder) { return choose(folder, kDXFFilter, "dxf", false); };
    Confirm = [this](const QString& question) {
        return QMessageBox::warning(this, windowTitle(), question, QMessageBox::Ok | QMessageBox::Cancel) ==
               QMessageBox::Ok;
    };
    ShowError = [](const QString& text) { ShowEngineError(text); };

    connect(ButtonSave, &QPushButton::clicked, this, &TfrmVovorUVU::SaveClick);
    connect(ButtonOpen, &QPushButton::clicked, this, &TfrmVovorUVU::OpenClick);
    connect(ButtonImport, &QPushButton::clicked, this, &TfrmVovorUVU::ImportDXFClick);
    connect(ButtonZoomAll, &QPushButton::clicked, this, &TfrmVovorUVU::ZoomAllClick);
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::close);
    connect(CheckListBoxLayers, &QListWidget::itemChanged, this, &TfrmVovorUVU::LayerClick);
    connect(MenuSurpress, &QAction::triggered, this, &TfrmVovorUVU::SurpressClick);
}

// PaintBox is a child widget and is destroyed only after this body. The filter goes first, so that
// no late event of PaintBox reaches the deleted drawing.
TfrmVovorUVU::~TfrmVovorUVU() {
    PaintBox->removeEventFilter(this);
    delete CADOnPaintBox;
}

// Lists each named layer once, and the first object of a layer decides its check mark. Objects on
// the layers "Cut", "", "Cut" and "Text" give two rows. Without named layers the whole group is
// hidden. Signals are blocked because a change reported from here would run LayerClick and set
// Dirty.
void TfrmVovorUVU::FillLayerList() {
    const QSignalBlocker block(CheckListBoxLayers);
    CheckListBoxLayers->clear();
    QStringList listed;
    for (int i = 0; i < CADOnPaintBox->CADObjectList.Count(); ++i) {
        const TCADObject* o = CADOnPaintBox->CADObjectList.GetCADObject(i);
        if (o->LayerName.isEmpty() || listed.contains(o->LayerName))
            continue;
        listed << o->LayerName;
        auto* item = new QListWidgetItem(o->LayerName);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(o->Visible ? Qt::Checked : Qt::Unchecked);
        CheckListBoxLayers->addItem(item);
    }
    GroupBoxLayers->setVisible(CheckListBoxLayers->count() > 0);
}

// Applies all check marks to all objects instead of working out which row changed, so the argument
// is not needed. Objects without a layer name have no row and keep their visibility.
void TfrmVovorUVU::LayerClick(QListWidgetItem*) {
    bool anyLayer = false;
    for (int i = 0; i < CADOnPaintBox->CADObjectList.Count(); ++i) {
        TCADObject* o = CADOnPaintBox->CADObjectList.GetCADObject(i);
        if (o->LayerName.isEmpty())
            continue;
        anyLayer = true;
        const auto found = CheckListBoxLayers->findItems(o->LayerName, Qt::MatchExactly);
        if (!found.isEmpty())
            o->Visible = found.first()->checkState() == Qt::Checked;
    }
    if (anyLayer)
        Dirty = true;
    CADOnPaintBox->Paint();
}

// Brings the menu in line with the object just picked. It relies on CADObjectSelected being up to
// date, so it runs after the drawing's own MouseDown.
void TfrmVovorUVU::PaintBoxMouseDown() {
    const TCADObject* selected = CADOnPaintBox->CADObjectSelected;
    PopupEnabled = selected != nullptr;
    if (selected) {
        MenuSurpress->setChecked(selected->Surpressed);
        MenuSurpress->setText(selected->Surpressed ? "Surpressed" : "Surpress");
    }
}

// Changes only the object selected at the moment of the click. The menu's wording follows at the
// next mouse press, in PaintBoxMouseDown.
void TfrmVovorUVU::SurpressClick() {
    // The action toggled its own check mark already.
    if (CADOnPaintBox->CADObjectSelected) {
        CADOnPaintBox->CADObjectSelected->Surpressed = MenuSurpress->isChecked();
        Dirty = true;
    }
    CADOnPaintBox->Paint();
}

bool TfrmVovorUVU::eventFilter(QObject* watched, QEvent* event) {
    // The paint box's own handlers still run after these (the events are passed on).
    if (watched == PaintBox && CADOnPaintBox) {
        switch (event->type()) {
        case QEvent::Paint: {
            // The painter lives only inside this case, so it has finished with PaintBox before the
            // event is passed on.
            QPainter p(PaintBox);
            CADOnPaintBox->Render(p, PaintBox->width(), PaintBox->height());
            break;
        }
        // Mouse tracking is on for PaintBox, so moves arrive here with no button held too.
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(event);
            const QPoint at = m->position().toPoint();
            CADOnPaintBox->MouseMove(m->buttons(), m->modifiers(), at.x(), at.y());
            break;
        }
        case QEvent::MouseButtonPress: {
            // The drawing picks first, so that the pop-up menu sees its new selection.
            auto* m = static_cast<QMouseEvent*>(event);
            const QPoint at = m->position().toPoint();
            CADOnPaintBox->MouseDown(m->button(), m->modifiers(), at.x(), at.y());
            PaintBoxMouseDown();
            if (m->button() == Qt::RightButton && PopupEnabled)
                PopupMenu->popup(m->globalPosition().toPoint());
            break;
        }
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// A cancelled choice, a refused overwrite or a failed write each return early, leaving Dirty and
// the suggested name as they were. Only a completed save clears Dirty and makes the chosen file
// name the next suggestion.
void TfrmVovorUVU::SaveClick() {
    // The folder the operator application lists its logos from; a fresh installation has none.
    QDir().mkpath(LogoFolder());
    const QString name = ChooseSaveFile(LogoFolder(), m_saveName);
    if (name.isEmpty())
        return;
    if (QFileInfo::exists(name) && !Confirm("Overwrite existing file?"))
        return;
    QString why;
    if (!CADOnPaintBox->SaveToFile(name, &why)) {
        // The changes are still only here: keep them marked so that closing asks.
        ShowError("Cannot save the logo \"" + name + "\": " + why);
        return;
    }
    m_saveName = QFileInfo(name).fileName();
    Dirty = false;
}

// The question about unsaved changes comes before the file dialog, and the old drawing is cleared
// only once a file has been chosen, so cancelling either one loses nothing.
void TfrmVovorUVU::OpenClick() {
    if (Dirty && !Confirm("Discard current changes?"))
        return;
    const QString name = ChooseOpenFile(LogoFolder());
    if (name.isEmpty())
        return;
    CADOnPaintBox->Clear();
    CADOnPaintBox->LoadFromFile(name);
    FillLayerList();
    ZoomAllClick();
    // Only the last extension is replaced, so "badge.v2.ovl" is suggested again as "badge.v2.ovl"
    // and not as "badge.ovl".
    m_saveName = QFileInfo(name).completeBaseName() + ".ovl";
    Dirty = false;
}

void TfrmVovorUVU::ImportDXFClick() {
    if (Dirty && !Confirm("Discard current changes?"))
        return;
    const QString name = ChooseDXFFile(QString());
    if (name.isEmpty())
        return;
    CADOnPaintBox->Clear();
    // Declared outside the try block so that its text can still be shown after a read that broke
    // off; the user may then see two messages, the error and the note.
    TDXFReport report;
    try {
        CADOnPaintBox->LoadDXF(name, &report);
    } catch (const EDXFError& e) {
        // What was read before the fault stays and is shown.
        ShowError(QString::fromStdString(e.what()));
    }
    // A drawing that came in only in part says what it left out.
    if (const QString note = report.Text(); !note.isEmpty())
        ShowError(note);
    FillLayerList();
    ZoomAllClick();
    m_saveName = LogoNameFromFile(name);
    Dirty = false;
}

// Activating the layout applies pending size changes at once. Otherwise PaintBox, whose size the
// view callback reports, could still have its old width when the zoom is worked out.
void TfrmVovorUVU::ZoomAllClick() {
    // The layer list may just have appeared or gone: the drawing fits the paint box it leaves.
    if (layout())
        layout()->activate();
    CADOnPaintBox->ZoomAll();
}

// Each showing starts with an empty drawing. The objects go first because FillLayerList reads
// them, and with none left it hides the layer group.
void TfrmVovorUVU::showEvent(QShowEvent* e) {
    CADOnPaintBox->Clear();
    FillLayerList();
    QDialog::showEvent(e);
}

// The two factors are reciprocal, so one step up and one step down restore the scale. A purely
// sideways turn changes nothing, but the event is accepted all the same and does not travel on to
// the parent.
void TfrmVovorUVU::wheelEvent(QWheelEvent* e) {
    if (e->angleDelta().y() > 0)
        CADOnPaintBox->AddScale(1.05);
    else if (e->angleDelta().y() < 0)
        CADOnPaintBox->AddScale(1 / 1.05);
    e->accept();
}

void TfrmVovorUVU::closeEvent(QCloseEvent* e) {
    if (Dirty && !Confirm("Discard current changes?")) {
        // An ignored close event leaves the dialog open, with the drawing and Dirty untouched.
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// The Escape key comes here without a close event, so the question has to be asked here as well.
void TfrmVovorUVU::reject() {
    if (Dirty && !Confirm("Discard current changes?"))
        return;
    QDialog::reject();
}
