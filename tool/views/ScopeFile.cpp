// The Scope's data files ("*.Scope.csv") and printing.
#include "Scope.h"

#include "ScopeScene.h"
#include "ScopeThread.h"
#include "platform/AtomicSave.h"
#include "platform/FileName.h"
#include "tool/common/InputFile.h"
#include "tool/common/ShownText.h"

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
#include <QSet>
#include <QTextStream>

#include <algorithm>
#include <charconv>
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
        QMessageBox::critical(this, "Scope, " + FileName::fromLibraryText(controller()->connection()), error);
}

QString Scope::writeFile(const QString& chosen) {
    if (!controller())
        return QString();
    QString path = chosen;
    if (!path.endsWith(".Scope.csv", Qt::CaseInsensitive))
        path += ".Scope.csv";
    context.rememberFolder(QFileInfo(path).absolutePath());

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
    QString text;
    QTextStream out(&text);
    out << csvHeader(controller()) << "\n";
    const std::vector<double> times = captureTimes(controller(), records, period, trigger);
    const std::vector<std::string> names = controller()->sources();
    for (size_t l = 0; l < records.size() && !progress.wasCanceled(); ++l) {
        progress.setValue(int(l));
        out << csvLine(controller(), records[l], times[l], names) << "\n";
    }
    out.flush();
    // The file is replaced only once the whole text is on the disk; an old one stays otherwise.
    QString reason;
    if (!AtomicSave::write(path, text.toUtf8(), nullptr, AtomicSave::Mode::Keep, &reason))
        return reason + "\n" + QDir::toNativeSeparators(path);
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

namespace {

// How one file column reaches a record online: where its source lies and how it is scaled.
struct RecordField {
    bool known = false; // the controller knows the source and its field lies inside the record
    int byte = 0, bit = -1, size = 1;
    double scale = 1, offset = 0;
};

RecordField recordField(Movra* controller, const QString& column, size_t recordLength) {
    RecordField f;
    const std::string name = column.toStdString();
    const std::string type = controller->source("Type", name);
    if (type.empty())
        return f;
    f.byte = std::atoi(controller->source("Byte", name).c_str());
    f.bit = std::atoi(controller->source("Bit", name).c_str());
    f.scale = std::strtod(controller->source("Scale", name).c_str(), nullptr);
    f.offset = std::strtod(controller->source("Offset", name).c_str(), nullptr);
    f.size = fieldSize(type);
    // a field that does not lie inside the record is left out
    f.known = f.byte >= 0 && size_t(f.byte) + size_t(f.size) <= recordLength && f.bit < 8 * f.size;
    return f;
}

// A number as the file writes it (digits, point, sign, exponent) is read directly; anything else
// goes through QString's reading, which gives the same value for every text both accept.
double fieldNumber(QStringView text) {
    char ascii[64];
    const qsizetype n = text.size();
    if (n > 0 && n < qsizetype(sizeof ascii)) {
        qsizetype i = 0;
        for (; i < n; ++i) {
            const char16_t c = text[i].unicode();
            if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'e' || c == u'E'))
                break;
            ascii[i] = char(c);
        }
        double v = 0;
        if (i == n) {
            const auto [end, error] = std::from_chars(ascii, ascii + n, v);
            if (error == std::errc() && end == ascii + n)
                return v;
        }
    }
    return text.toDouble();
}

// A file's number that cannot be drawn or stored is refused with the place it stands.
double finiteField(QStringView field, qint64 line) {
    const QStringView text = field.trimmed();
    const double v = fieldNumber(text);
    if (!std::isfinite(v))
        throw QString("Line %1: \"%2\" is not a finite number")
            .arg(line)
            .arg(shownText(text.left(40).toString(), true));
    return v;
}

// The dock title has one line: the lines of an error text joined, the path last.
QString oneLine(const QString& text) {
    QStringList lines;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    return lines.join(": ");
}

// The names under which the header's columns are kept: the first is the time "t"; a name that is
// empty, "t" or already taken gets "#" and its column number, so that no two columns merge.
QStringList uniqueNames(const QStringList& names) {
    QStringList out;
    QSet<QString> taken;
    for (qsizetype j = 0; j < names.size(); ++j) {
        QString name = j == 0 ? QString("t") : names[j];
        if (j > 0 && (name.isEmpty() || taken.contains(name)))
            name += QString("#%1").arg(j + 1);
        taken.insert(name);
        out << name;
    }
    return out;
}

// The header line of a file: each column's name, the words after it (with a leading blank) and
// the unit in parentheses at its end.
struct FileHeader {
    QStringList columns, descriptions, units;
};

FileHeader readHeader(const QString& line) {
    FileHeader h;
    QStringList headerNames;
    const QStringList cells = line.split(',');
    if (cells.size() > Scope::maxColumns)
        throw QString("Line 1: more than %1 columns").arg(Scope::maxColumns);
    static const QRegularExpression blanks("\\s+");
    for (qsizetype j = 0; j < cells.size(); ++j) {
        QStringList words = cells[j].trimmed().split(blanks);
        headerNames << words.value(0);
        QString unit;
        if (cells[j].contains('(') && words.size() > 1)
            unit = words.takeLast().remove('(').remove(')');
        QString description;
        for (qsizetype w = 1; w < words.size(); ++w)
            description += " " + words[w];
        h.descriptions << description;
        h.units << unit;
    }
    h.columns = uniqueNames(headerNames);
    return h;
}

// One data line as a controller record: each known column's value scaled into its field, a bit
// set or cleared by the column being non-zero. `where` ends an error text (the file).
DataRecord recordOfLine(const std::vector<QStringView>& parts, const std::vector<RecordField>& fields,
                        const QStringList& columns, size_t recordLength, qint64 fileLine,
                        const QString& where) {
    DataRecord r(recordLength, 0);
    const size_t n = std::min(size_t(columns.size()), parts.size());
    for (size_t c = 1; c < n; ++c) {
        const RecordField& f = fields[c];
        if (!f.known)
            continue;
        uint32_t word = 0;
        if (f.bit < 0) {
            const double raw = std::floor((finiteField(parts[c], fileLine) - f.offset) * f.scale + 0.5);
            // Beyond 64 bits it is no number the field could hold.
            if (!(std::fabs(raw) < 9.2e18))
                throw QString("Line %1: \"%2\" is out of range for %3")
                        .arg(fileLine)
                        .arg(shownText(parts[c].trimmed().left(40).toString(), true))
                        .arg(shownText(columns[qsizetype(c)], true)) +
                    where;
            word = uint32_t(int64_t(raw));
        } else {
            for (int k = 0; k < f.size; ++k)
                word |= uint32_t(r[size_t(f.byte + k)]) << (8 * k);
            const bool nonZero = parts[c].trimmed().toInt() != 0;
            if ((nonZero && f.scale > 0) || (!nonZero && f.scale <= 0))
                word |= 1u << f.bit;
            else
                word &= ~(1u << f.bit);
        }
        for (int k = 0; k < f.size; ++k)
            r[size_t(f.byte + k)] = uint8_t(word >> (8 * k));
    }
    return r;
}

} // namespace

// Offline the boxes list the file's columns; each keeps the source it showed when the file has it,
// so that the file is drawn at once and the project keeps its channels.
void Scope::listFileColumns(const QStringList& columns, const QStringList& descriptions,
                            const QStringList& units) {
    for (int axis = 0; axis < 2; ++axis)
        for (QComboBox* box : sourceBoxes[axis]) {
            const QSignalBlocker block(box);
            const QString shown = box->currentData().toString();
            const QString first = axis == Horizontal ? "t" : "";
            box->clear();
            box->addItem(first, first);
            for (qsizetype j = 1; j < columns.size(); ++j)
                box->addItem(columns[j] + descriptions[j], columns[j]);
            const int k = box->findData(shown, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
            box->setCurrentIndex(std::max(k, 0));
        }
    for (qsizetype j = 1; j < columns.size(); ++j)
        if (!units[j].isEmpty())
            fileUnits[columns[j]] = units[j];
}

void Scope::readFile(const QString& path) {
    try {
        QFile file(path);
        QString error;
        if (!InputFile::open(file, InputFile::dataLimit, error))
            throw error + "\n" + QDir::toNativeSeparators(path);
        const QString where = "\n" + QDir::toNativeSeparators(path);
        QTextStream in(&file);
        const bool offline = controller() == nullptr;
        fileColumns.clear();
        fileUnits.clear();
        // Every line is read within its bound, so that memory and time stay bounded whatever the
        // file holds.
        auto readLine = [&](QString& line, qint64 fileLine) {
            if (!in.readLineInto(&line, maxLineLength + 1))
                return false;
            if (line.size() > maxLineLength)
                throw QString("Line %1: longer than %2 characters").arg(fileLine).arg(maxLineLength) + where;
            return true;
        };
        QString headerLine;
        readLine(headerLine, 1);
        const FileHeader header = readHeader(headerLine);
        const QStringList& columns = header.columns;
        if (offline)
            listFileColumns(columns, header.descriptions, header.units);

        size_t recordLength = 0;
        if (!offline)
            recordLength = controller()->record("QR").size();
        const bool toRecords = !offline && recordLength > 0;
        // Everything the lines need of a column, looked up once.
        std::vector<RecordField> fields;
        std::vector<QList<double>*> lists;
        if (toRecords)
            for (const QString& column : columns)
                fields.push_back(recordField(controller(), column, recordLength));
        else
            for (const QString& column : columns)
                lists.push_back(&fileColumns[column]);

        runButton->setChecked(false);
        BusyCursor busy;
        QProgressDialog progress("Reading " + QDir::toNativeSeparators(path), "Cancel", 0, int(file.size()),
                                 this);
        progress.setWindowModality(Qt::WindowModal);
        overlayRecords.clear();
        overlayStreamed = false; // a file says nothing of how its records came
        qint64 done = 0;
        QString line;
        std::vector<QStringView> parts;
        // What the lines keep (a record, or one number for every column) must stay within a
        // multiple of the file: a wide header over short lines would otherwise fill memory with
        // the zeros of the missing fields.
        const qint64 keptPerLine =
            toRecords ? qint64(recordLength + sizeof(DataRecord)) : 8 * qint64(columns.size());
        const qint64 keptBound = keptPerByte * file.size() + keptFixed;
        qint64 kept = 0;
        for (int lineNo = 0; !progress.wasCanceled() && readLine(line, lineNo + 2); ++lineNo) {
            done += line.size();
            if (lineNo == 0) {
                // Room for as many lines as the file holds if they are as long as the first, so
                // that the columns do not grow by copying what they hold again and again.
                const qsizetype expected = qsizetype(
                    std::min(file.size() / (line.size() + 1), keptBound / std::max<qint64>(keptPerLine, 1)) +
                    16);
                if (toRecords)
                    overlayRecords.reserve(size_t(expected));
                else
                    for (QList<double>* list : lists)
                        list->reserve(expected);
            }
            // Showing progress runs the event loop: once in a while is enough.
            if ((lineNo & 1023) == 0)
                progress.setValue(int(std::min<qint64>(done, file.size())));
            if (line.trimmed().isEmpty())
                continue;
            kept += keptPerLine;
            if (kept > keptBound)
                throw QString("Line %1: its %2 columns over lines this short would take more than %3 MB; "
                              "the file is no data file")
                        .arg(lineNo + 2)
                        .arg(columns.size())
                        .arg(keptBound >> 20) +
                    where;
            parts.clear();
            for (QStringView part : QStringView(line).tokenize(u','))
                parts.push_back(part);
            const qint64 fileLine = lineNo + 2; // counted from 1, the header being line 1
            if (toRecords) {
                overlayRecords.push_back(recordOfLine(parts, fields, columns, recordLength, fileLine, where));
                const double time = finiteField(parts[0], fileLine);
                if (lineNo == 0) {
                    overlayTrigger = -time;
                } else if (lineNo == 1 && overlayRecords.size() >= 2) {
                    double d = controller()->sourceValue(overlayRecords[1], "TIME") -
                               controller()->sourceValue(overlayRecords[0], "TIME");
                    if (d <= 0)
                        d += 65536;
                    const double period = (time + overlayTrigger) / d;
                    if (!std::isfinite(period))
                        throw QString("Line %1: the time gives no sample period").arg(fileLine) + where;
                    overlayPeriod = period;
                }
            } else {
                const size_t n = std::min(size_t(columns.size()), parts.size());
                for (size_t j = 0; j < n; ++j)
                    lists[j]->append(finiteField(parts[j], fileLine));
                for (size_t j = n; j < lists.size(); ++j)
                    lists[j]->append(0);
            }
        }
        progress.setValue(int(std::min<qint64>(done, file.size())));
        inputWidgetChangedSlot();
        keepOverlay = true;
        overlayAction->setChecked(true);
        keepOverlay = false;
        // an error of an earlier open is no longer true
        emit windowTitleUpdate(modeTitle);
    } catch (const std::string& e) {
        emit windowTitleUpdate(oneLine(QString::fromStdString(e)));
    } catch (const QString& e) {
        emit windowTitleUpdate(oneLine(e.contains('\n') ? e : e + "\n" + QDir::toNativeSeparators(path)));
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
