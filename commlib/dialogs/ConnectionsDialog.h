// The connection chooser: available controllers (discovered and probed), saved connection files
// and the IP-assignment tab. The caller runs it modally and, when accepted, reads the address line.
#pragma once

#include <QDialog>
#include <QModelIndex>
#include <QString>
#include <QTableWidget>

class NoIpAddressDialog;
class QFileSystemModel;
class QLineEdit;
class QListView;
class QPushButton;
class QTabWidget;

// A table that asks for room for all of its cells.
class TableWidget : public QTableWidget {
    Q_OBJECT
public:
    using QTableWidget::QTableWidget;
    ~TableWidget() override;
    QSize sizeHint() const override;
};

class ConnectionsDialog : public QDialog {
    Q_OBJECT
public:
    ConnectionsDialog(int bootpServerPort, int bootpClientPort);
    ~ConnectionsDialog() override;

    // The dialog's result: the address text to open.
    QLineEdit* addressLine() const { return address; }
    QString connectionFolder() const { return folder; }

public slots:
    void availableTableCellClickedSlot(int row);
    void populateAvailableTableSlot();
    void savedListClickedSlot(QModelIndex index);
    void saveButtonClickedSlot();
    void acceptedSlot();
    void tabWidgetCurrentChangedSlot(int index);
    void deleteConnectionSlot();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void rebuildSavedList();
    // A new list view and directory model over the connection folder (works out the folder and
    // keeps the LastConnectionFile setting).
    void buildSavedList();
    void connectAvailableTable();

    QLineEdit* address;
    TableWidget* availableTable;
    QListView* savedList = nullptr;
    QFileSystemModel* directoryModel = nullptr;
    QString folder;
    NoIpAddressDialog* noIpAddress;
    QTabWidget* tabs;
    QPushButton* saveButton;
    QPushButton* connectButton;
    QPushButton* cancelButton;
    QMetaObject::Connection availableConnection;
};
