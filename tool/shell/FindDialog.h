// Find and replace in the active program editor; lives in the "Find/Replace" dock.
#pragma once

#include <QTextDocument>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTextEdit;

// The window points this dialog at the active editor and disables it while there is none.
class FindDialog : public QWidget {
    Q_OBJECT
public:
    explicit FindDialog(QWidget* parent = nullptr);

    QLineEdit* findEdit = nullptr;
    QLineEdit* replaceEdit = nullptr;
    QCheckBox* backwardBox = nullptr;
    QCheckBox* matchCaseBox = nullptr;
    QPushButton* findButton = nullptr;
    QPushButton* replaceButton = nullptr;
    QPushButton* replaceAllButton = nullptr;
    // Set by MovraTools::updateMenusSlot when an editor is active.
    QTextEdit* target = nullptr;

public slots:
    // Public because the window's Find Again action (F3) triggers it directly, whether or not the
    // dock is showing.
    void findPressedSlot();

private slots:
    void replacePressedSlot();
    void replaceAllPressedSlot();

protected:
    void showEvent(QShowEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

private:
    QTextDocument::FindFlags flags() const;
};
