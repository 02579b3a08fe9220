/*
 * Builds the underrun notice and manages the lifetime of three forms held in global pointers.
 * InstallSmallFormHooks creates the forms first, then gives the engine callbacks that look up
 * those pointers at each call. After DestroySmallForms the callbacks may stay installed: they find
 * null and do nothing.
 */
#include "F_Message.h"

#include "F_BreakPoint.h"
#include "F_Clipboard.h"
#include "marking/engine/EngineServices.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

TfrmMessage* frmMessage = nullptr;

// The third item takes two entries, and an empty entry gives a blank line. The header fixes the
// count, so adding a line means changing it there too.
const char* const TfrmMessage::Lines[8] = {
    "There was a buffer underrun during marking.",
    "Adjust one or more of the following settings:",
    "",
    "   1) Increase the Contour Angular resolution",
    "   2) Reduce the marking speed",
    "   3) Reduce the contouring acceleration and ",
    "        deceleration",
    "",
};

TfrmMessage::TfrmMessage(QWidget* parent) : QDialog(parent) {
    setObjectName("frmMessage");
    setWindowTitle("Marking problem");
    setFixedSize(356, 159);
    auto* layout = new QGridLayout(this);
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    Image1->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    layout->addWidget(Image1, 0, 0);

    Memo1 = new QLabel(this);
    Memo1->setObjectName("Memo1");
    QFont font("MS Sans Serif");
    // Pixels, not points, keep the text in proportion to the fixed window size whatever the font
    // DPI.
    font.setPixelSize(13);
    Memo1->setFont(font);
    QStringList lines;
    for (const char* line : Lines)
        lines << QString::fromLatin1(line);
    // The trailing blank of the third item is part of the text; plain text keeps it.
    Memo1->setTextFormat(Qt::PlainText);
    Memo1->setText(lines.join('\n'));
    Memo1->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    layout->addWidget(Memo1, 0, 1);

    ButtonClose = new QPushButton("Close", this);
    ButtonClose->setObjectName("ButtonClose");
    layout->addWidget(ButtonClose, 1, 1, Qt::AlignRight);
    // Closing only hides the dialog, so the same object can be shown again.
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::close);

    // Centres on the area free of task bars; on a free area of 1920x1080 at the origin, (959, 539)
    // - (177, 79) puts the corner at (782, 460).
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void CreateSmallForms() {
    if (!frmMessage)
        frmMessage = new TfrmMessage();
    if (!frmClipboard)
        frmClipboard = new TfrmClipboard();
    if (!frmBreakPoint)
        frmBreakPoint = new TfrmBreakPoint();
}

void DestroySmallForms() {
    delete frmBreakPoint;
    // Nulling each pointer also lets CreateSmallForms build the form anew.
    frmBreakPoint = nullptr;
    delete frmClipboard;
    frmClipboard = nullptr;
    delete frmMessage;
    frmMessage = nullptr;
}

void InstallSmallFormHooks() {
    CreateSmallForms();
    Hooks().ShowMarkingProblem = [] {
        if (!frmMessage)
            return;
        // A further underrun brings the one notice back to the front. It comes up during a pass:
        // it never takes the keyboard from the form, whose Esc stops the laser.
        frmMessage->setAttribute(Qt::WA_ShowWithoutActivating);
        frmMessage->show();
        // show() does nothing for a notice already visible, so raise() is what uncovers it.
        frmMessage->raise();
    };
    Hooks().ClipboardClear = [] {
        if (frmClipboard)
            frmClipboard->Clear();
    };
    Hooks().ClipboardAddLine = [](const QString& line) {
        if (frmClipboard)
            frmClipboard->AddString(line);
    };
}
