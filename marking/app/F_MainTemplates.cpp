// The main form's template handlers: the task tree written to and read from a template, the
// templates box, Save, Load and Close. The decisions live in TemplateXml and the store in TemplateList.
#include "F_Main.h"
#include "F_Settings.h"
#include "TaskTree.h"
#include "TemplateList.h"
#include "TemplateXml.h"
#include "TemplatesManager.h"
#include "marking/engine/F_PreviewBitmap.h"
#include "marking/engine/Logging.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cmath>

// ---------------------------------------------------------------- templates

QString TfrmMain::Tree2XML() {
    return ::Tree2XML(TreeViewGlyphs, QCoreApplication::applicationFilePath());
}

// The reader carries the form's side of the job: the free function of the same name fills the tree
// and hands gamma, label font and logo height back through the callbacks, which must all be set
// before it is called.
void TfrmMain::XML2Tree(const QString& DocumentLink) {
    // "Add Label" first: the label editor starts empty in the default font and style, so that a
    // template without labels keeps no text of the label shown before.
    BitBtnAddRichEditClick();
    TTemplateReader r;
    r.RichEdit = RichEditGlyphLabel;
    r.DefaultPhoto = ImageDefaultBitmap;
    r.PhotoGammaRead = [this](double gamma) {
        // The slider moves without its signals, so the change handler does not apply a half-read
        // template to the selected object.
        const QSignalBlocker block(TrackBarGamma);
        // The slider counts tenths, the reverse of the 0.1 factor in applyPhotoPanel: gamma 1.8
        // becomes 18. Rounding keeps a product just under a whole number from losing a step.
        TrackBarGamma->setValue(int(std::lround(gamma * 10)));
    };
    r.LabelFontRead = [this](const QString& font) {
        for (QComboBox* box : {ComboBoxExGlyphLabelFontName, ComboBoxExGlyphTextFontName}) {
            const QSignalBlocker block(box);
            box->setCurrentIndex(FontBoxIndex(box, font));
        }
        // Labels added later start in the template's font, with style index 0.
        DefaultRichEditFont = font;
        DefaultRichEditStyle = 0;
    };
    // Signals stay on here, unlike for the boxes above, so a connected change handler sees the new
    // height.
    r.LogoHeightRead = [this](double h) { EditGlyphLogoHeight->setText(PercentText(h)); };
    // Cleared before the read, so that the pointer cannot stay on an object of the earlier tree; a
    // label set during the read is not lost.
    GlyphAutoInc = nullptr;
    const QString error = ::XML2Tree(TreeViewGlyphs, DocumentLink, r);
    if (!error.isEmpty() && ShowError)
        ShowError(error);
}

void TfrmMain::FillTemplatesCombo() {
    if (!Templates)
        return;
    // Clearing and refilling change the current index; without the block each change could load a
    // template over the operator's tree.
    const QSignalBlocker block(ComboBoxTemplates);
    ComboBoxTemplates->clear();
    const QStringList& names = Templates->TemplatesNames();
    const QStringList& binds = Templates->TemplatesBinds();
    // If there are fewer binds than names, value(i) gives an empty string for the rest.
    for (int i = 0; i < names.size(); ++i)
        ComboBoxTemplates->addItem(TemplateEntryText(i, names[i], binds.value(i)));
    // The box ends at entry 0 without loading it. Callers that want another entry select it
    // afterwards, and the button is updated by hand because no signal goes out.
    ComboBoxTemplates->setCurrentIndex(0);
    UpdateCloseTemplateButton();
}

void TfrmMain::UpdateCloseTemplateButton() {
    BitBtn4->setEnabled(
        WorkflowControls(AIMState, Settings::UseAaxis, ComboBoxTemplates->currentIndex()).CloseTemplate);
}

// Loads the chosen entry into the tree. An entry with empty text leaves the tree, the panels and
// the Close button as they are.
void TfrmMain::ComboBoxTemplatesChange() {
    if (!Templates)
        return;
    const int index = ComboBoxTemplates->currentIndex();
    const QString text = Templates->GetTemplate(index);
    if (text.isEmpty())
        return;
    XML2Tree(text);
    BitBtn4->setEnabled(index >= 1);
    // Reading a template adds a label first, which brings up the label panel; for entry 0 it is
    // hidden again.
    if (index < 1)
        GroupBoxNodeRichText->hide();
    // The first call only selects the first label. The second does so only if the setting asks for
    // it, and then also moves the focus to the editor and selects its text, so that typing
    // replaces it.
    SelectTemplateLabel();
    SelectFirstRichLabel();
}

// Asks until the name is usable or the operator cancels. An empty result means cancelled or not
// possible, so an empty entry is asked for again, not returned. The refused name stays in the
// variable and is offered for correction.
QString TfrmMain::AskTemplateName() {
    if (!Templates || !AskText)
        return QString();
    const QStringList names = Templates->TemplatesNames();
    QString name = SuggestTemplateName(names, ComboBoxTemplates->currentIndex());
    for (;;) {
        if (!AskText("Save Template", "Template Name:", name))
            return QString();
        if (name.isEmpty())
            continue;
        // A name that cannot be a template's file name is refused here, before it enters the box.
        if (TemplateNameTaken(names, name) || !IsSafeTemplateName(name)) {
            QMessageBox::warning(this, windowTitle(),
                                 "Template name already exists or not allowed, please retry.");
            continue;
        }
        return name;
    }
}

// Entry 0 can only be saved under a new name. For the others the answer decides: 1 replaces the
// template, 0 saves under a new name, and anything else, including the -1 used when no question
// can be asked, saves nothing.
void TfrmMain::BitBtn1Click() {
    if (!Templates)
        return;
    const int index = ComboBoxTemplates->currentIndex();
    // Writes the preview beside the template, with .jpg added to the whole path. An empty path
    // means no preview; a failed write is thrown, so the callers report it in the same place as a
    // failed template.
    auto savePreview = [this](const QString& path) {
        QString why;
        if (!path.isEmpty() && !SaveJpegImage(ImageBuffer, path + ".jpg", 90, &why))
            throw TemplateError(why.toStdString());
    };
    auto saveAs = [&] {
        const QString name = AskTemplateName();
        if (name.isEmpty())
            return;
        try {
            savePreview(Templates->NewTemplate(name, Tree2XML(), false, QString()));
        } catch (const std::exception& e) {
            if (ShowError)
                ShowError(e.what());
        }
        // Done after a failure too: the template may be in the list already when only its preview
        // failed. The refill puts the box on entry 0, so the new name is selected after it.
        FillTemplatesCombo();
        ComboBoxTemplates->setCurrentIndex(Templates->IndexOfName(name));
        UpdateCloseTemplateButton();
    };
    if (index < 1) {
        saveAs();
        return;
    }
    const int answer =
        AskReplaceTemplate
            ? AskReplaceTemplate("Replace Template \"" + Templates->TemplatesNames().value(index) + "\"?")
            : -1;
    if (answer == 1) {
        // The export is given only the index, so the new text must be in the list before it.
        Templates->SetTemplate(index, Tree2XML());
        try {
            savePreview(Templates->ExportTemplate(index));
        } catch (const std::exception& e) {
            if (ShowError)
                ShowError(e.what());
        }
    } else if (answer == 0) {
        saveAs();
    }
}

void TfrmMain::BitBtn2Click() {
    if (!Templates)
        return;
    // Made at first use and kept for later clicks; the form is its parent and deletes it.
    if (!TemplatesManager)
        TemplatesManager = new TFTemplatesManager(this);
    TemplatesManager->SetTemplatesList(Templates->GetTemplatesPathLinks());
    TemplatesManager->ShowManager();
    TimerTemplates->start();
}

// Polls the manager started by BitBtn2Click: while it is activated nothing happens, and the first
// tick afterwards takes over the chosen templates.
void TfrmMain::TimerTemplatesTimer() {
    if (TemplatesManager && TemplatesManager->isActivated())
        return;
    // Stopped before the import, so that a tick during an error message cannot start the same
    // import again.
    TimerTemplates->stop();
    if (TemplatesManager)
        ImportTemplates(TemplatesManager->GetOpenTemplatesNames());
}

void TfrmMain::ImportTemplates(const QStringList& List) {
    if (!Templates || List.isEmpty())
        return;
    // Each name is tried on its own: one that fails is reported and the rest are still imported.
    // The box is refilled once, after the last.
    for (const QString& name : List) {
        try {
            Templates->ImportTemplate(name);
        } catch (const std::exception& e) {
            if (ShowError)
                ShowError(e.what());
        }
    }
    FillTemplatesCombo();
}

void TfrmMain::BitBtn4Click() {
    const int index = ComboBoxTemplates->currentIndex();
    if (!Templates || index <= 0)
        return;
    if (Templates->CloseTemplate(index)) {
        FillTemplatesCombo();
        // Goes to the entry before the closed one: closing 3 selects 2, closing 1 selects 0.
        ComboBoxTemplates->setCurrentIndex(index - 1);
        // Called directly because the refill has already put the box on 0: after closing entry 1
        // the index does not change, no signal comes, and the closed template would stay in the
        // tree.
        ComboBoxTemplatesChange();
    }
}

void TfrmMain::ImportLinkedTemplates() {
    if (!Templates || !Settings::AutoTemplateName)
        return;
    const QStringList links = Templates->GetTemplatesPathLinks();
    // Refusals are gathered and shown in one message at the end, unlike in ImportTemplates, which
    // shows one for each name; the log gets each as it happens.
    QStringList refused;
    for (const QString& l : links) {
        try {
            Templates->ImportTemplate(l);
        } catch (const std::exception& e) {
            LogDebug(QString("Template import: ") + e.what());
            refused << QString::fromStdString(e.what());
        }
    }
    FillTemplatesCombo();
    // The operator asked for the folder's templates: one that is not there is told, with the file
    // and the reason (a FIFO, a device, a huge or damaged file is refused, never waited on).
    if (!refused.isEmpty() && ShowError)
        ShowError("Templates not loaded:\n" + refused.join('\n'));
}
