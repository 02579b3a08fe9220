// The Scope's data files ("*.Scope.csv") and printing.
#include "Scope.h"

#include "ScopeScene.h"
#include "ScopeThread.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsLineItem>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextStream>

#include <cmath>

namespace {

// Busy cursor for as long as a file command runs, also when it ends by an error.
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

int fieldSize(const std::string& type) {
    const char c = type.size() > 1 ? type[1] : 'B';
    return c == 'L' ? 4 : c == 'W' ? 2 : 1;
}

QString sourceField(Movra* controller, const char* field, const std::string& name) {
    return QString::fromStdString(controller->source(field, name));
}

} // namespace

QString Scope::csvHeader(Movra* controller) {
    QString s = "t (ms)";
    for (const std::string& n : controller->sources()) {
        s += "," + QString::fromStdString(n) + " " + sourceField(controller, "Description", n);
        const QString units = sourceField(controller, "Units", n);
        if (!units.isEmpty())
            s += " (" + units + ")";
    }
    return s;
}

QString Scope::csvLine(Movra* controller, const DataRecord& record, double time,
                       const std::vector<std::string>& names) {
    QString s;
    QTextStream out(&s);
    out.setRealNumberPrecision(10);
    out << time;
    for (const std::string& n : names)
        out << "," << controller->sourceValue(record, n);
    out.flush();
    return s;
}

void Scope::saveSlot() {
    const QString path =
        context.fileDialog(this, true, "Save Scope Data", context.startFolder(), "*.Scope.csv").name;
    if (path.isEmpty())
        return;
    const QString error = writeFile(path);
    if (!error.isEmpty())
        QMessageBox::critical(this, "Scope, " + QString::fromStdString(controller()->connection()), error);
}

QString Scope::writeFile(const QString& chosen) {
    if (!controller())
        return QString();
    QString path = chosen;
    if (!path.endsWith(".Scope.csv", Qt::CaseInsensitive))
        path += ".Scope.csv";
    context.rememberFolder(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return file.errorString() + "\n" + QDir::toNativeSeparators(path);

    runButton->setChecked(false);
    BusyCursor busy;
    std::vector<DataRecord> records;
    double trigger, period;
    {
        QMutexLocker lock(&thread->mutex);
        records = thread->publishedRecords;
        trigger = thread->publishedTrigger;
        period = thread->publishedPeriod;
    }
    QProgressDialog progress("Writing " + QDir::toNativeSeparators(path), "Cancel", 0, int(records.size()),
                             this);
    progress.setWindowModality(Qt::WindowModal);
    QTextStream out(&file);
    out << csvHeader(controller()) << "\n";
    const std::vector<double> times = captureTimes(controller(), records, period, trigger);
    const std::vector<std::string> names = controller()->sources();
    for (size_t l = 0; l < records.size() && !progress.wasCanceled(); ++l) {
        progress.setValue(int(l));
        out << csvLine(controller(), records[l], times[l], names) << "\n";
    }
    out.flush();
    file.close();
    return QString();
}

void Scope::openSlot() {
    const QString path =
        context.fileDialog(this, false, "Open Scope Data", context.startFolder(), "*.Scope.csv").name;
    if (path.isEmpty())
        return;
    context.rememberFolder(QFileInfo(path).absolutePath());
    readFile(path);
}

void Scope::readFile(const QString& path) {
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            throw file.errorString() + "\n" + QDir::toNativeSeparators(path);
        QTextStream in(&file);
        const bool offline = controller() == nullptr;
        if (offline)
            for (int axis = 0; axis < 2; ++axis)
                for (auto* box : sourceBoxes[axis]) {
                    const QSignalBlocker block(box);
                    const QString first = axis == Horizontal ? "t" : "";
                    box->clear();
                    box->addItem(first, first);
                }
        fileColumns.clear();
        fileUnits.clear();

        QStringList columns;
        const QStringList cells = in.readLine().split(',');
        for (qsizetype j = 0; j < cells.size(); ++j) {
            QStringList words = cells[j].trimmed().split(QRegularExpression("\\s+"));
            const QString name = words.value(0);
            columns << name;
            if (!offline || j == 0)
                continue;
            if (cells[j].contains('(') && words.size() > 1) {
                fileUnits[name] = words.takeLast().remove('(').remove(')');
            }
            QString description;
            for (qsizetype w = 1; w < words.size(); ++w)
                description += " " + words[w];
            for (int axis = 0; axis < 2; ++axis)
                for (auto* box : sourceBoxes[axis]) {
                    const QSignalBlocker block(box);
                    box->addItem(name + description, name);
                }
        }

        size_t recordLength = 0;
        if (!offline)
            recordLength = controller()->record("QR").size();

        runButton->setChecked(false);
        BusyCursor busy;
        QProgressDialog progress("Reading " + QDir::toNativeSeparators(path), "Cancel", 0, int(file.size()),
                                 this);
        progress.setWindowModality(Qt::WindowModal);
        overlayRecords.clear();
        qint64 done = 0;
        for (int lineNo = 0; !in.atEnd() && !progress.wasCanceled(); ++lineNo) {
            const QString line = in.readLine();
            done += line.size();
            progress.setValue(int(std::min<qint64>(done, file.size())));
            if (line.trimmed().isEmpty())
                continue;
            const QStringList fields = line.split(',');
            if (!offline && recordLength > 0) {
                DataRecord r(recordLength, 0);
                const qsizetype n = std::min(columns.size(), fields.size());
                for (qsizetype c = 1; c < n; ++c) {
                    const std::string name = columns[c].toStdString();
                    const std::string type = controller()->source("Type", name);
                    if (type.empty())
                        continue;
                    const int byte = std::atoi(controller()->source("Byte", name).c_str());
                    const int bit = std::atoi(controller()->source("Bit", name).c_str());
                    const double scale = std::strtod(controller()->source("Scale", name).c_str(), nullptr);
                    const double offset = std::strtod(controller()->source("Offset", name).c_str(), nullptr);
                    const int size = fieldSize(type);
                    // a field that does not lie inside the record is left out
                    if (byte < 0 || size_t(byte) + size_t(size) > r.size() || bit >= 8 * size)
                        continue;
                    uint32_t word = 0;
                    if (bit < 0) {
                        const double value = fields[c].trimmed().toDouble();
                        word = uint32_t(int64_t(std::floor((value - offset) * scale + 0.5)));
                    } else {
                        for (int k = 0; k < size; ++k)
                            word |= uint32_t(r[size_t(byte + k)]) << (8 * k);
                        const bool nonZero = fields[c].trimmed().toInt() != 0;
                        if ((nonZero && scale > 0) || (!nonZero && scale <= 0))
                            word |= 1u << bit;
                        else
                            word &= ~(1u << bit);
                    }
                    for (int k = 0; k < size; ++k)
                        r[size_t(byte + k)] = uint8_t(word >> (8 * k));
                }
                overlayRecords.push_back(r);
                const double time = fields.value(0).trimmed().toDouble();
                if (lineNo == 0) {
                    overlayTrigger = -time;
                } else if (lineNo == 1 && overlayRecords.size() >= 2) {
                    double d = controller()->sourceValue(overlayRecords[1], "TIME") -
                               controller()->sourceValue(overlayRecords[0], "TIME");
                    if (d <= 0)
                        d += 65536;
                    overlayPeriod = (time + overlayTrigger) / d;
                }
            } else {
                for (qsizetype j = 0; j < columns.size(); ++j)
                    fileColumns[j == 0 ? QString("t") : columns[j]].append(
                        j < fields.size() ? fields[j].trimmed().toDouble() : 0);
            }
        }
        inputWidgetChangedSlot();
        keepOverlay = true;
        overlayAction->setChecked(true);
        keepOverlay = false;
    } catch (const std::string& e) {
        emit windowTitleUpdate(QString::fromStdString(e));
    } catch (const QString& e) {
        emit windowTitleUpdate(e);
    }
}

void Scope::printSlot() {
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    printTo(&printer);
}

void Scope::printTo(QPrinter* printer) {
    auto lineStyle = [this](Qt::PenStyle style) {
        for (QGraphicsItem* item : scene->items())
            if (auto* line = qgraphicsitem_cast<QGraphicsLineItem*>(item)) {
                QPen p = line->pen();
                p.setStyle(style);
                line->setPen(p);
            }
    };
    lineStyle(Qt::SolidLine);
    const QRect old = geometry();
    const QRect page = printer->pageLayout().paintRectPixels(printer->resolution());
    setGeometry(QRect(QPoint(0, 0), page.size()));
    QPixmap pixmap(page.size());
    pixmap.fill(Qt::white);
    render(&pixmap);
    QPainter painter(printer);
    painter.drawPixmap(0, 0, pixmap);
    painter.end();
    setGeometry(old);
    lineStyle(Qt::DotLine);
}
