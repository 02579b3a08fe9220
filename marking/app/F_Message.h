// The "Marking problem" notice shown after a vector-buffer underrun, and the hook set-up that lets
// the marking engine reach it and the clipboard form.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class TfrmMessage : public QDialog {
    Q_OBJECT
public:
    explicit TfrmMessage(QWidget* parent = nullptr);

    QLabel* Image1;
    QLabel* Memo1;
    QPushButton* ButtonClose;

    // The notice's lines, in order.
    static const char* const Lines[8];
};

// The one notice; null until CreateSmallForms.
extern TfrmMessage* frmMessage;

// Creates the notice, the clipboard form and the break-point form (once; later calls do nothing).
void CreateSmallForms();
// Frees them (at the end of the program).
void DestroySmallForms();
// Points the engine's ShowMarkingProblem, ClipboardClear and ClipboardAddLine hooks at the forms,
// creating them when needed.
void InstallSmallFormHooks();
