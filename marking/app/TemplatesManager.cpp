/*
 * Runs a modal dialog that lists template names with tick boxes, shows the JPEG preview of the
 * clicked row and moves ticked templates into a backup folder. The list has to be filled before
 * ShowManager, which does not fill it itself. While the dialog is open, a timer derives the state
 * of the Import and Delete buttons from the ticks. Import reads no template here: it closes the
 * dialog as accepted and leaves the ticks for GetOpenTemplatesNames. The unscaled preview image is
 * kept as shared state, and every change of it is followed by ShowPicture.
 */
#include "TemplatesManager.h"

#include "TemplateList.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

TFTemplatesManager::TFTemplatesManager(QWidget* parent) : QDialog(parent) {
    setObjectName("FTemplatesManager");
    setWindowTitle("Templates Manager");
    resize(859, 538);
    QFont tahoma("Tahoma");
    tahoma.setPixelSize(11);
    setFont(tahoma);

    CheckListBox1 = new QListWidget(this);
    CheckListBox1->setObjectName("CheckListBox1");
    QFont big("Tahoma");
    big.setPixelSize(20);
    CheckListBox1->setFont(big);
    CheckListBox1->setUniformItemSizes(true);
    CheckListBox1->setStyleSheet("QListWidget::item { height: 24px; }");

    GroupBoxtemplateveiw = new QGroupBox("Template Veiw", this);
    GroupBoxtemplateveiw->setObjectName("GroupBoxtemplateveiw");
    Image1 = new QLabel(GroupBoxtemplateveiw);
    Image1->setObjectName("Image1");
    // The label must not take its size from its pixmap. With the Ignored policy the layout alone
    // decides it; otherwise a large picture would push the dialog wider and keep it from shrinking
    // again.
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setMinimumSize(1, 1);
    Image1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* view = new QVBoxLayout(GroupBoxtemplateveiw);
    view->addWidget(Image1);

    ButtonImport = new QPushButton("Import", this);
    ButtonImport->setObjectName("ButtonImport");
    ButtonClose = new QPushButton("Close", this);
    ButtonClose->setObjectName("ButtonClose");
    ButtonDelete = new QPushButton("Delete", this);
    ButtonDelete->setObjectName("ButtonDelete");
    ButtonDelete->setEnabled(false);
    // Push buttons in a dialog are auto-default, so Enter in the list could otherwise press one of
    // them.
    for (QPushButton* b : {ButtonImport, ButtonClose, ButtonDelete})
        b->setAutoDefault(false);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ButtonImport);
    buttons->addWidget(ButtonDelete);
    buttons->addStretch();
    buttons->addWidget(ButtonClose);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(CheckListBox1, 2);
    layout->addWidget(GroupBoxtemplateveiw, 3);
    layout->addLayout(buttons);

    Timer1 = new QTimer(this);
    Timer1->setInterval(200);

    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    // A click on the tick box counts as an item click too, so ticking a row also loads its
    // preview. The exception is caught here because it must not pass through Qt's event loop.
    connect(CheckListBox1, &QListWidget::itemClicked, this, [this] {
        // A missing or broken preview is reported; the previous picture stays.
        try {
            CheckListBox1Click();
        } catch (const std::exception& e) {
            QMessageBox::critical(this, QStringLiteral("Orvendal"), QString::fromLocal8Bit(e.what()));
        }
    });
    connect(ButtonDelete, &QPushButton::clicked, this, [this] { ButtonDeleteClick(); });
    connect(ButtonImport, &QPushButton::clicked, this, [this] { ButtonImportClick(); });
    connect(ButtonClose, &QPushButton::clicked, this, [this] { ButtonCloseClick(); });
}

void TFTemplatesManager::SetTemplatesList(const QStringList& t) {
    CheckListBox1->clear();
    for (const QString& name : t) {
        auto* item = new QListWidgetItem(name, CheckListBox1);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // An item shows a tick box only once it has a check state, so the flag alone would not be
        // enough.
        item->setCheckState(Qt::Unchecked);
    }
}

// Both buttons start disabled and follow the ticks from the first timer tick, 200 ms later. The
// call returns only when the dialog is closed.
void TFTemplatesManager::ShowManager() {
    IsActifForm = true;
    ButtonDelete->setEnabled(false);
    ButtonImport->setEnabled(false);
    Timer1->start();
    preview = QImage();
    ShowPicture();
    exec();
}

// Returns the ticked names in row order, whichever row is selected.
QStringList TFTemplatesManager::GetOpenTemplatesNames() const {
    QStringList ticked;
    for (int i = 0; i < CheckListBox1->count(); ++i)
        if (CheckListBox1->item(i)->checkState() == Qt::Checked)
            ticked.append(CheckListBox1->item(i)->text());
    return ticked;
}

void TFTemplatesManager::veiwimage(const QString& templatename) {
    if (!IsSafeTemplateName(templatename))
        throw TemplateError(QStringLiteral("Invalid template name \"%1\"").arg(templatename).toStdString());
    // The assignment happens only after loading succeeded, so an exception leaves the earlier
    // preview in place.
    preview = LoadJpegImage(CurrentTemplatesFolder() + templatename + ".jpg");
    ShowPicture();
}

// Returns an empty text on success, otherwise one line per problem. The name is checked first
// because it becomes part of the paths below.
QString TFTemplatesManager::MoveToBackup(const QString& name) {
    if (!IsSafeTemplateName(name))
        return QStringLiteral("\"%1\" is no template name: nothing was moved.").arg(name);
    const QString folder = CurrentTemplatesFolder();
    const QString backup = folder + "Backup/";
    // mkdir creates only the last folder of the path, so the templates folder itself must already
    // exist.
    if (!QDir(backup).exists() && !QDir().mkdir(backup))
        return QStringLiteral("The backup folder \"%1\" could not be made: \"%2\" stays.").arg(backup, name);
    // Only this template's own two files move, each straight to its stamped name: no file of
    // another template, and no earlier backup, is touched; a rename never replaces a file. The
    // stamp has whole seconds, so the same name deleted again within one (saved anew between)
    // takes the first number free for both files.
    const QStringList exts{QStringLiteral(".xml"), QStringLiteral(".jpg")};
    // For example, "A" deleted on 5 March 2024 at 10:20:30 becomes "A_05_03_24_10_20_30"; if
    // either extension already exists under that name, both files take "A_05_03_24_10_20_30_2".
    const QString stamped = name + "_" + QDateTime::currentDateTime().toString("dd_MM_yy_HH_mm_ss");
    QString base = stamped;
    for (int n = 2; std::any_of(exts.begin(), exts.end(),
                                [&](const QString& ext) { return QFileInfo::exists(backup + base + ext); });
         ++n)
        base = stamped + "_" + QString::number(n);
    QStringList problems;
    for (const QString& ext : exts) {
        QFile file(folder + name + ext);
        // A missing file is no problem, so a template without a preview moves its XML alone. A
        // failed rename does not stop the other file from being tried.
        if (file.exists() && !file.rename(backup + base + ext))
            problems << QStringLiteral("\"%1\" could not be moved to \"%2\": %3")
                            .arg(folder + name + ext, backup + base + ext, file.errorString());
    }
    return problems.join('\n');
}

void TFTemplatesManager::Timer1Timer() {
    IsActifForm = true;
    const bool any = !GetOpenTemplatesNames().isEmpty();
    ButtonDelete->setEnabled(any);
    ButtonImport->setEnabled(any);
}

void TFTemplatesManager::CheckListBox1Click() {
    QListWidgetItem* item = CheckListBox1->currentItem();
    if (item)
        veiwimage(item->text());
}

void TFTemplatesManager::ButtonDeleteClick() {
    // The names are copied before the question and the loop, so removing rows below does not
    // disturb the iteration. The ticks can have changed since the last timer tick, hence the check
    // for an empty list.
    const QStringList ticked = GetOpenTemplatesNames();
    if (ticked.isEmpty())
        return;
    QString text = "Wish you to delete templates listed below?";
    for (const QString& name : ticked)
        text += "\r\n" + name;
    if (!TemplatesAsk()(text))
        return;
    QStringList problems;
    for (const QString& name : ticked) {
        preview = QImage();
        ShowPicture();
        const QList<QListWidgetItem*> items = CheckListBox1->findItems(name, Qt::MatchExactly);
        // Deleting a QListWidgetItem also takes it out of its list.
        if (!items.isEmpty())
            delete items.first();
        const QString problem = MoveToBackup(name);
        if (!problem.isEmpty())
            problems << problem;
    }
    // A template whose files stay where they were is named, with the reason.
    if (!problems.isEmpty())
        TemplatesWarn()(problems.join('\n'));
}

void TFTemplatesManager::ButtonImportClick() {
    Timer1->stop();
    IsActifForm = false;
    QDialog::accept();
}

void TFTemplatesManager::ButtonCloseClick() {
    Timer1->stop();
    IsActifForm = false;
    // Clearing the list drops the ticks, so GetOpenTemplatesNames returns nothing after Close. Esc
    // and the close box leave them.
    CheckListBox1->clear();
    QDialog::reject();
}

void TFTemplatesManager::FormCloseQuery() {
    Timer1->stop();
    IsActifForm = false;
}

void TFTemplatesManager::closeEvent(QCloseEvent* event) {
    FormCloseQuery();
    event->accept();
    // The base class calls the virtual reject() for a visible dialog, so FormCloseQuery runs a
    // second time; stopping a stopped timer does no harm.
    QDialog::closeEvent(event);
}

void TFTemplatesManager::reject() {
    // Esc closes like the close box: the ticks stay.
    FormCloseQuery();
    QDialog::reject();
}

void TFTemplatesManager::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ShowPicture();
}

void TFTemplatesManager::ShowPicture() {
    if (preview.isNull()) {
        Image1->clear();
        return;
    }
    // Scaling always starts from the unscaled preview, so repeated resizing does not add up
    // losses. An 800x600 preview in a 400x400 label becomes 400x300.
    Image1->setPixmap(
        QPixmap::fromImage(preview.scaled(Image1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}
