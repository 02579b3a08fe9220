/*
 * Lets the user pick a controller address from three tabs that feed one address line, which the
 * caller reads after the dialog is accepted. The table of available controllers is filled by
 * probing the discovered addresses one after another in the calling thread, and the saved list
 * shows the .con files beside the settings file. Moving through either copies the row's address or
 * the file's text into the line; the third tab delivers an address by signal once it has assigned
 * one. Accepting writes the line to connection.last, from which the next dialog starts. Several
 * slots rely on the tab positions 0, 1 and 2.
 */
#include "ConnectionsDialog.h"
#include "commlib/ErrorMessage.h"

#include "platform/AtomicSave.h"
#include "platform/RegularFile.h"
#include "platform/SettingsFile.h"

#include "NoIpAddressDialog.h"
#include "commlib/Movra.h"
#include "commlib/MovraBus.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostAddress>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTextStream>
#include <QVBoxLayout>

namespace {

const char* const LastConnectionKey = "MovraTools/LastConnectionFile";

// The whole content of a text file, or nothing when it cannot be read.
bool readWhole(const QString& path, QString& content) {
    // Only a regular file of a connection file's size (a FIFO or a device would hang the dialog).
    QByteArray bytes;
    if (RegularFile::read(path, 1 << 20, &bytes) != RegularFile::Status::Ok)
        return false;
    content = QString::fromUtf8(bytes.replace("\r\n", "\n"));
    return true;
}

// Saves the text whole or not at all (the old file stays); false with the reason in *error.
bool writeWhole(const QString& path, const QString& content, QString* error = nullptr) {
    return AtomicSave::write(path, content.toUtf8(), error);
}

QString fromStd(const std::string& s) {
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

// Colour of an Ethernet row: by the first interface with an address on the row's subnet.
QColor interfaceColour(const QString& address, bool* found) {
    *found = false;
    bool ok = false;
    const quint32 row = QHostAddress(address).toIPv4Address(&ok);
    // Text that is no plain IPv4 address leaves *found false, and the row then keeps the table's
    // default text colour.
    if (!ok)
        return {};
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    const int n = int(interfaces.size());
    for (int j = 0; j < n; ++j)
        for (const QNetworkAddressEntry& e : interfaces.at(j).addressEntries()) {
            bool v4 = false;
            const quint32 ip = e.ip().toIPv4Address(&v4);
            if (!v4)
                continue;
            const quint32 mask = e.netmask().toIPv4Address();
            if ((ip & mask) == (row & mask)) {
                *found = true;
                // Purple that darkens with the interface's position: of three interfaces the
                // shades are 170, 85 and 0, so the last one is black.
                const int shade = 255 - (j + 1) * 255 / n;
                return QColor(shade, 0, shade, 255);
            }
        }
    return {};
}

} // namespace

TableWidget::~TableWidget() = default;

QSize TableWidget::sizeHint() const {
    int width = 0, height = 0;
    for (int c = 0; c < columnCount(); ++c)
        width += columnWidth(c);
    for (int r = 0; r < rowCount(); ++r)
        height += rowHeight(r);
    // The sums cover the cells alone; the extra fifth leaves room for headers and frame. Columns
    // 300 wide in total ask for 360.
    return QSize(int(1.2 * width), int(1.2 * height));
}

ConnectionsDialog::ConnectionsDialog(int bootpServerPort, int bootpClientPort)
    : QDialog(nullptr,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle("Connections");

    address = new QLineEdit(this);
    address->setObjectName("addressLine");
    address->setToolTip("The controller address to Connect to");
    availableTable = new TableWidget(0, 3, this);
    availableTable->setObjectName("availableTable");
    availableTable->setHorizontalHeaderLabels({"Address", "Model", "Serial number"});
    availableTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    availableTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    availableTable->setSelectionMode(QAbstractItemView::SingleSelection);
    availableTable->setFocusPolicy(Qt::NoFocus);
    // The row's address is already in the address line by then, as becoming the current cell put
    // it there.
    connect(availableTable, &QTableWidget::cellActivated, this, &QDialog::accept);
    populateAvailableTableSlot();

    tabs = new QTabWidget(this);
    tabs->setObjectName("tabs");
    // Sets `folder` too, which the rest of the constructor reads, so it has to run before the
    // saved files are looked up.
    buildSavedList();

    noIpAddress = new NoIpAddressDialog(bootpServerPort, bootpClientPort, this);
    // The tab binds its port in its own constructor, so the outcome is known here.
    if (noIpAddress->isBound()) {
        // Slots run in the order they were connected: the new address enters the line first, then
        // the table is refreshed. The refresh cuts its own link to the line, so the address
        // survives it.
        connect(noIpAddress, &NoIpAddressDialog::assignButtonClickedSignal, address, &QLineEdit::setText);
        connect(noIpAddress, &NoIpAddressDialog::assignButtonClickedSignal, this,
                &ConnectionsDialog::populateAvailableTableSlot);
    }

    saveButton = new QPushButton("Save", this);
    saveButton->setToolTip("Saves the address at right to a .con file.  Also allows delete and rename");
    connectButton = new QPushButton("Connect", this);
    connectButton->setToolTip("Connects to the address at left");
    connectButton->setDefault(true);
    cancelButton = new QPushButton("Cancel", this);
    cancelButton->setToolTip("Cancels the connection and closes the Connections dialog");
    connect(saveButton, &QPushButton::clicked, this, &ConnectionsDialog::saveButtonClickedSlot);
    connect(connectButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(this, &QDialog::accepted, this, &ConnectionsDialog::acceptedSlot);

    tabs->addTab(availableTable, "&Available");
    tabs->addTab(savedList, "&Saved");
    tabs->addTab(noIpAddress, "&No IP Address");
    // Unbound, the tab stays open to say why (its controls are off), and its tool tip says it too.
    if (!noIpAddress->isBound())
        tabs->setTabToolTip(2, noIpAddress->unboundReason());
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(saveButton);
    // Room for an address with its options ("192.168.100.200 -p1 23 -p2 60000 -udp").
    address->setMinimumWidth(
        address->fontMetrics().horizontalAdvance("192.168.100.200 -p1 23 -p2 60000 -udp") + 12);
    buttons->addWidget(address, 1);
    buttons->addWidget(connectButton);
    buttons->addWidget(cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addLayout(buttons);

    const QStringList saved = QDir(folder).entryList({"*.con"}, QDir::Files, QDir::Name);
    // Chosen before currentChanged is connected, so that opening on a tab does not run its slot
    // during construction.
    tabs->setCurrentIndex(saved.isEmpty() ? 0 : 1);
    connect(tabs, &QTabWidget::currentChanged, this, &ConnectionsDialog::tabWidgetCurrentChangedSlot);

    // The starting address comes from the first source that is there: the last accepted one, the
    // first saved file by name, or the first table row. The table has at least its OFFLINE row, so
    // with nothing saved or discovered the line reads OFFLINE.
    QString content;
    // "connect.last": where earlier versions kept the accepted address.
    if (readWhole(folder + "/connection.last", content) || readWhole(folder + "/connect.last", content)) {
        address->setText(content);
    } else if (!saved.isEmpty()) {
        if (readWhole(folder + "/" + saved.first(), content))
            address->setText(content);
    } else if (availableTable->rowCount() > 0) {
        availableTableCellClickedSlot(0);
    }
}

ConnectionsDialog::~ConnectionsDialog() {
    // The child widgets are deleted by the base class after this body, when this class's members
    // are gone; a change of current cell during that must not reach the lambda.
    disconnect(availableConnection);
    disconnect(this, nullptr, this, nullptr);
}

void ConnectionsDialog::connectAvailableTable() {
    // The handle is kept because a lambda cannot be named in a later disconnect.
    // populateAvailableTableSlot needs it to cut just this connection.
    availableConnection = connect(availableTable, &QTableWidget::currentCellChanged, this,
                                  [this](int row, int, int, int) { availableTableCellClickedSlot(row); });
}

void ConnectionsDialog::buildSavedList() {
    directoryModel = new QFileSystemModel(this);
    directoryModel->setFilter(QDir::Files);
    directoryModel->setNameFilters({"*.con"});
    // Files that do not match are hidden; by default the model would show them greyed out.
    directoryModel->setNameFilterDisables(false);
    // The model is read-only by default; this allows renaming a file in the list.
    directoryModel->setReadOnly(false);

    // Read and written as the tool's other settings (a FIFO or a device there is refused, not waited on).
    SettingsFile settings(SettingsFile::applicationPath());
    // The connection folder is the settings file's own: /a/b/tool.conf gives /a/b.
    folder = QFileInfo(QFileInfo(settings.path()).path()).absoluteFilePath();
    const QVariant last = settings.value(LastConnectionKey, "/connection.last");
    // Writing back what was read puts the default into the file on the first run and leaves an
    // existing value as it is.
    settings.setValue(LastConnectionKey, last);
    settings.save();

    savedList = new QListView(this);
    savedList->setObjectName("savedList");
    savedList->setFocusPolicy(Qt::NoFocus);
    savedList->setModel(directoryModel);
    // The model gathers its files on a thread of its own, so the view may still be empty after
    // this. The constructor therefore asks QDir which files exist.
    savedList->setRootIndex(directoryModel->setRootPath(folder));
    // Connected after setModel, which gives the view a new selection model; a connection to an
    // earlier one would hear nothing from this list.
    connect(savedList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) { savedListClickedSlot(current); });
    connect(savedList, &QListView::doubleClicked, this, &QDialog::accept);
    connect(savedList, &QListView::activated, this, &QDialog::accept);
}

void ConnectionsDialog::rebuildSavedList() {
    const int at = tabs->indexOf(savedList);
    disconnect(savedList, nullptr, this, nullptr);
    if (savedList->selectionModel())
        disconnect(savedList->selectionModel(), nullptr, this, nullptr);
    // Removing the tab can change the current one, and the slot for that may read savedList. The
    // list must therefore still exist here and is deleted afterwards; removeTab itself does not
    // delete it.
    if (at >= 0)
        tabs->removeTab(at);
    delete savedList;
    delete directoryModel;
    buildSavedList();
    // Back at position 1, where tabWidgetCurrentChangedSlot and contextMenuEvent expect the saved
    // list.
    tabs->insertTab(1, savedList, "&Saved");
    tabs->setCurrentIndex(1);
}

void ConnectionsDialog::populateAvailableTableSlot() {
    // While the table is emptied, filled and sorted its current cell may change, and that must not
    // overwrite the address line. On the first call there is no connection yet and this does
    // nothing.
    disconnect(availableConnection);
    // With sorting on, setting an item in the sorted column could move its row while the other
    // cells are still being filled in.
    availableTable->setSortingEnabled(false);
    availableTable->setRowCount(0);

    QStringList rows;
    for (const std::string& a : Movra::addresses()) {
        const QString text = fromStd(a);
        // A bus with a baud rate gives two rows per address, so the user chooses the rate by
        // choosing the row: port X becomes "X 115200" and "X 19200".
        if (movraBusKind(Movra::busOf(a)).has(movrabus::TakesBaud)) {
            rows << text + " 115200" << text + " 19200";
        } else {
            rows << text;
        }
    }
    // One row more than the addresses, for OFFLINE.
    availableTable->setRowCount(int(rows.size()) + 1);

    for (int r = 0; r < rows.size(); ++r) {
        const QString& row = rows.at(r);
        const MovraBusKind& bus = movraBusKind(Movra::busOf(row.toStdString()));
        bool coloured = true;
        // A bus with a colour of its own uses it and `coloured` stays true; otherwise the subnet
        // decides, and may clear it.
        QColor colour = bus.chooserColour ? QColor(bus.chooserColour) : interfaceColour(row, &coloured);

        QStringList cells{row};
        // Serial rows are listed without asking their controller.
        if (bus.has(movrabus::Probed)) {
            try {
                // The connection lasts for this row's queries alone. Failure to open it, or of the
                // monitor query below, ends in the outer catch and greys the row; another string
                // error from a command just leaves the missing cells empty.
                Movra probe((row + " -s").toStdString());
                try {
                    cells << fromStd(probe.command("\x12\x16", "\r", ":", true));
                    cells << fromStd(probe.command("MG_BN{Z5}", "\r", ":", true));
                } catch (const std::string& error) {
                    // A controller in its monitor answers with its prompt; ^R names it there.
                    if (movraerr::isMonitorError(error))
                        cells << fromStd(probe.command("\x12", "\r", ">", true));
                }
            } catch (...) {
                colour = Qt::gray;
                coloured = true;
            }
        }

        for (int c = 0; c < cells.size() && c < 3; ++c) {
            QString text = cells.at(c).trimmed();
            Qt::Alignment alignment = Qt::AlignLeft;
            if (c == 2) {
                // Cells sort as text, so the padding gives numeric order up to five digits: "
                // 42" comes before " 1234", while unpadded "1234" would come first.
                text = text.rightJustified(5, ' ');
                alignment = Qt::AlignRight;
            }
            auto* item = new QTableWidgetItem(text);
            item->setTextAlignment(alignment | Qt::AlignVCenter);
            if (coloured)
                item->setForeground(colour);
            availableTable->setItem(r, c, item);
        }
    }
    auto* offline = new QTableWidgetItem("OFFLINE");
    offline->setForeground(QColor(Qt::red));
    availableTable->setItem(int(rows.size()), 0, offline);

    // Rows without a model (serial ports, failed probes, OFFLINE) stay at the end in their order.
    availableTable->horizontalHeader()->setSortIndicator(1, Qt::AscendingOrder);
    availableTable->setSortingEnabled(true);
    availableTable->sortItems(1, Qt::AscendingOrder);
    availableTable->resizeColumnsToContents();
    availableTable->resizeRowsToContents();
    // Reconnected last, once sorting and resizing are done, so that from here on only later
    // changes of the current cell reach the address line.
    connectAvailableTable();
}

void ConnectionsDialog::availableTableCellClickedSlot(int row) {
    // Without a current cell the row is -1, as after the table was emptied; the address line then
    // stays as it is.
    if (row < 0)
        return;
    if (QTableWidgetItem* item = availableTable->item(row, 0))
        address->setText(item->text());
    // The NoFocus policy shuts out Tab and clicks but not this call, which lets the arrow keys go
    // on through the rows.
    availableTable->setFocus();
}

void ConnectionsDialog::savedListClickedSlot(QModelIndex index) {
    // A freshly built list has no current index. That case and an unreadable file both leave the
    // address line unchanged.
    if (index.isValid() && index.row() >= 0) {
        QString content;
        if (readWhole(directoryModel->filePath(index), content))
            address->setText(content);
    }
    savedList->setFocus();
}

void ConnectionsDialog::saveButtonClickedSlot() {
    QString name = QFileDialog::getSaveFileName(this, "Save Connection", folder, "*.con");
    if (name.isEmpty())
        return;
    // "mill" becomes "mill.con", while "MILL.CON" is kept.
    if (!name.endsWith(".con", Qt::CaseInsensitive))
        name += ".con";
    QString error;
    if (!writeWhole(name, address->text(), &error))
        QMessageBox::warning(this, "Save Connection", error);
    rebuildSavedList();
}

void ConnectionsDialog::acceptedSlot() {
    // If the write fails, the earlier file stays and the dialog is accepted all the same.
    writeWhole(folder + "/connection.last", address->text());
}

void ConnectionsDialog::tabWidgetCurrentChangedSlot(int index) {
    // Returning to a tab takes up its current entry again, replacing what was typed; without a
    // current entry the text stays.
    if (index == 0)
        availableTableCellClickedSlot(availableTable->currentRow());
    else if (index == 1)
        savedListClickedSlot(savedList->currentIndex());
    // On the third tab the address comes from an assignment, so saving, editing and connecting are
    // off until another tab is chosen.
    const bool on = index != 2;
    saveButton->setEnabled(on);
    address->setEnabled(on);
    connectButton->setEnabled(on);
}

void ConnectionsDialog::deleteConnectionSlot() {
    const QModelIndex current = savedList->currentIndex();
    // This deletes the file on disk, not just the row.
    if (current.isValid())
        directoryModel->remove(current);
    rebuildSavedList();
}

void ConnectionsDialog::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    if (tabs->currentIndex() == 0) {
        menu.addAction("Refresh", this, &ConnectionsDialog::populateAvailableTableSlot);
    } else if (tabs->currentIndex() == 1) {
        QAction* remove =
            menu.addAction(QIcon::fromTheme("edit-delete", style()->standardIcon(QStyle::SP_TrashIcon)),
                           "Delete", this, &ConnectionsDialog::deleteConnectionSlot);
        // Without a current file there is nothing to delete, so the entry is shown but greyed out.
        remove->setEnabled(savedList->currentIndex().isValid());
    } else {
        return;
    }
    menu.exec(event->globalPos());
}
