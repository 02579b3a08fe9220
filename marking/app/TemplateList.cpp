#include "TemplateList.h"

#include "F_Settings.h"
#include "TemplateXml.h"
#include "marking/engine/EngineServices.h"
#include "platform/AtomicSave.h"
#include "platform/IniStore.h"
#include "platform/JpegWriter.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace {

// libjpeg's default error handler ends the process; jump back to the caller instead.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, err->message);
    std::longjmp(err->jump, 1);
}

// A progressive JPEG can hold thousands of tiny scans that each cost a pass over the whole picture;
// a preview of ours has one, a progressive one from elsewhere a dozen.
constexpr int kMaxJpegScans = 100;

void JpegScanLimit(j_common_ptr info) {
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->is_decompressor && d->input_scan_number > kMaxJpegScans) {
        auto* err = reinterpret_cast<JpegError*>(info->err);
        std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxJpegScans);
        std::longjmp(err->jump, 1);
    }
}

QString BindKeyName(int n) {
    return QStringLiteral("BindKey%1").arg(n);
}

QString Quoted(const QString& text) {
    return QStringLiteral("\"%1\"").arg(text);
}

// A bound's refusal as the end of a sentence that names the file.
QString Lowered(QString text) {
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

void CheckName(const QString& name) {
    if (!IsSafeTemplateName(name))
        throw TemplateError(QStringLiteral("Invalid template name \"%1\"").arg(name).toStdString());
}

// A new name is refused when it differs from a name in use only in letter case or in how its
// accented letters are composed: on a disk that folds those (a memory stick, a Windows share) the
// two would be one file, the save of one replacing the other and a Delete taking both.
void CheckDistinct(const QString& name, const QStringList& taken) {
    const QString key = name.normalized(QString::NormalizationForm_C).toCaseFolded();
    for (const QString& other : taken)
        if (other != name && other.normalized(QString::NormalizationForm_C).toCaseFolded() == key)
            throw TemplateError(
                QStringLiteral("The name \"%1\" cannot be told apart from the template \"%2\" "
                               "on every disk; choose another name")
                    .arg(name, other)
                    .toStdString());
}

} // namespace

bool IsSafeTemplateName(const QString& name) {
    // A name is a file name and a value of the settings store (the permanent binds): no path
    // separators and no control characters, which would add lines of their own to the store.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\') &&
           IniStore::isStorable(name);
}

QString UserDataFolder;

QString CurrentTemplatesFolder() {
    return (UserDataFolder.isEmpty() ? QDir::currentPath() + "/" : UserDataFolder) + "Templates/";
}

QImage LoadJpegImage(const QString& path) {
    QByteArray bytes;
    QString error;
    switch (RegularFile::read(path, kMaxPreviewFileSize, &bytes, &error)) {
    case RegularFile::Status::Ok:
        break;
    case RegularFile::Status::Missing:
        throw TemplateError(QStringLiteral("Cannot open file \"%1\"").arg(path).toStdString());
    case RegularFile::Status::Failed:
    case RegularFile::Status::NotRegular:
    case RegularFile::Status::TooLarge:
        throw TemplateError(error.toStdString());
    }

    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    QImage image;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        throw TemplateError(QStringLiteral("JPEG error #%1: %2").arg(path, err.message).toStdString());
    }
    jpeg_create_decompress(&cinfo);
    jpeg_progress_mgr progress{};
    progress.progress_monitor = JpegScanLimit;
    cinfo.progress = &progress;
    // What the decoder may take for its own work (a progressive picture's coefficients).
    cinfo.mem->max_memory_to_use = 256L * 1024 * 1024;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // The declared size decides what the decoder allocates: a few bytes can declare gigabytes.
    if (cinfo.image_width > JDIMENSION(kMaxPreviewSide) || cinfo.image_height > JDIMENSION(kMaxPreviewSide)) {
        const QString text = QStringLiteral("The preview \"%1\" declares %2 x %3 pixels, more than %4 x %4")
                                 .arg(path)
                                 .arg(cinfo.image_width)
                                 .arg(cinfo.image_height)
                                 .arg(kMaxPreviewSide);
        jpeg_destroy_decompress(&cinfo);
        throw TemplateError(text.toStdString());
    }
    cinfo.out_color_space = JCS_EXT_RGBX;
    jpeg_start_decompress(&cinfo);
    image = QImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGBX8888);
    if (image.isNull()) {
        jpeg_destroy_decompress(&cinfo);
        throw TemplateError(
            QStringLiteral("The preview \"%1\" is too large to show").arg(path).toStdString());
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

bool SaveJpegImage(const QImage& source, const QString& path, int quality, QString* error) {
    if (source.isNull()) {
        if (error)
            *error = QStringLiteral("Cannot write \"%1\": there is no picture").arg(path);
        return false;
    }
    // 32-bit RGB lies in memory as blue, green, red, unused.
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    return WriteJpegFrame(path, image.constBits(), image.width(), image.height(), int(image.bytesPerLine()),
                          4, quality, error);
}

TemplateQuestion& TemplatesAsk() {
    static TemplateQuestion ask = [](const QString& text) {
        return QMessageBox::information(nullptr, QStringLiteral("Information"), text,
                                        QMessageBox::Yes | QMessageBox::Cancel) == QMessageBox::Yes;
    };
    return ask;
}

TemplateNotice& TemplatesWarn() {
    static TemplateNotice warn = [](const QString& text) {
        QMessageBox::warning(nullptr, QStringLiteral("Orvendal"), text);
    };
    return warn;
}

TTemplateList::TTemplateList() {
    registry = std::make_unique<IniStore>(AppRegistry ? AppRegistry->path() : AppRegistryPath());
    templatesPath = CurrentTemplatesFolder();
    QDir().mkpath(templatesPath);
    // Templates and previews saved once and not again would keep what a killed save left.
    AtomicSave::removeLeftovers(templatesPath, [](const QString& name) {
        return name.endsWith(QLatin1String(".xml")) || name.endsWith(QLatin1String(".jpg"));
    });
    InitRegBinds();
    NewTemplate(QStringLiteral("Default"),
                QStringLiteral("<tree2xml app=\"%1\">").arg(QDir::currentPath() + "/Orvendal.exe"), false,
                QString());
}

TTemplateList::~TTemplateList() = default;

TTemplateList* TTemplateList::GetInstance() {
    static TTemplateList* instance = new TTemplateList;
    return instance;
}

QString TTemplateList::NewTemplate(const QString& templatename, const QString& templatedata,
                                   bool loadingfromdisc, const QString& shortcut) {
    // A name that can never be written is refused before it joins the list (and the templates box).
    CheckName(templatename);
    if (templatename != "Default" && !loadingfromdisc)
        CheckDistinct(templatename, names + GetTemplatesPathLinks());
    names.append(templatename);
    xmls.append(templatedata);
    binds.append(shortcut);
    if (templatename == "Default" || loadingfromdisc)
        return QString();
    return ExportTemplate(IndexOfName(templatename));
}

QString TTemplateList::GetTemplate(int index) const {
    if (index < 0 || index >= xmls.size())
        return QString();
    return xmls[index];
}

void TTemplateList::SetTemplate(int index, const QString& glyphData) {
    if (index == -1)
        index = 0;
    if (index < 0 || index >= xmls.size())
        return;
    xmls[index] = glyphData;
}

QString TTemplateList::ExportTemplate(int index) {
    if (index < 0 || index >= names.size())
        throw TemplateError("List index out of bounds (" + std::to_string(index) + ")");
    const QString name = names[index];
    CheckName(name);
    const QString base = CurrentTemplatesFolder() + name;
    // What could not be imported again is not written.
    if (const QString why = TemplateBoundsError(xmls[index]); !why.isEmpty())
        throw TemplateError(
            QStringLiteral("Cannot write \"%1\": %2").arg(base + ".xml", Lowered(why)).toStdString());
    QDomDocument doc;
    QString error;
    int line = 0, column = 0;
    if (!doc.setContent(xmls[index], &error, &line, &column))
        throw TemplateError(QStringLiteral("Template \"%1\" is not valid XML: %2 (line %3, column %4)")
                                .arg(name, error)
                                .arg(line)
                                .arg(column)
                                .toStdString());
    const QByteArray text = doc.toByteArray(-1);
    if (text.size() > kMaxTemplateFileSize)
        throw TemplateError(
            QStringLiteral("Cannot write \"%1\": it would hold %2 bytes, more than the %3 that "
                           "can be read back")
                .arg(base + ".xml")
                .arg(text.size())
                .arg(kMaxTemplateFileSize)
                .toStdString());
    QString why;
    if (!AtomicSave::write(base + ".xml", text, &why))
        throw TemplateError(why.toStdString());
    return base;
}

void TTemplateList::ImportTemplate(const QString& name) {
    CheckName(name);
    // Only a regular file is read, opened without waiting and within its bound: the folder is the
    // operator's, and a FIFO or a link to a device named *.xml would hang or exhaust the program
    // (at start-up with automatic template loading, before any window shows).
    const QString path = templatesPath + name + ".xml";
    QByteArray bytes;
    QString error;
    if (RegularFile::read(path, kMaxTemplateFileSize, &bytes, &error) != RegularFile::Status::Ok)
        throw TemplateError(error.toStdString());
    // Written as UTF-8 by ExportTemplate, so read back the same way.
    const QString text = QString::fromUtf8(bytes);
    // Refused here, with the file named, before any document is built of it.
    if (const QString why = TemplateBoundsError(text); !why.isEmpty())
        throw TemplateError(RegularFile::message(path, Lowered(why)).toStdString());
    NewTemplate(name, text, true, QString());
    const QString key = FindRegBind(name);
    if (!key.isEmpty()) {
        const int n = key.mid(7, 1).toInt();
        binds[IndexOfName(name)] = QString::number(n + 48);
    }
}

int TTemplateList::IndexOfName(const QString& Name) const {
    return int(names.indexOf(Name));
}

int TTemplateList::GetItemTempBind(const QString& Bind) const {
    return int(binds.indexOf(Bind));
}

void TTemplateList::SetItemTempBind(int ItemIndex, const QString& Bind) {
    if (ItemIndex < 0 || ItemIndex >= names.size())
        return;
    const int holder = GetItemTempBind(Bind);
    if (holder >= 0) {
        const QString text = "Bind is arleady assigned to " + Quoted(names[holder]) + ", Replace For " +
                             Quoted(names[ItemIndex]) + "?";
        if (!TemplatesAsk()(text))
            return;
        binds[holder].clear();
    }
    binds[ItemIndex] = Bind;
}

void TTemplateList::SetItemRegBind(int ItemIndex, const QString& Bind) {
    if (ItemIndex < 0 || ItemIndex >= names.size())
        return;
    const int n = Bind.toInt() - 48;
    if (n < 1 || n > 9)
        return;
    const QString key = BindKeyName(n);
    const QString name = names[ItemIndex];
    const QString current = registry->readString("Layout", key, "NULL");
    if (current != "NULL") {
        const QString text = "Permanent Bind is arleady assigned to " + Quoted(current) + ", Replace For " +
                             Quoted(name) + "?";
        if (!TemplatesAsk()(text))
            return;
        const QString earlier = FindRegBind(name);
        if (!earlier.isEmpty())
            registry->writeString("Layout", earlier, "NULL");
        registry->writeString("Layout", key, name);
        const int holder = IndexOfName(current);
        if (holder >= 0)
            binds[holder].clear();
        binds[ItemIndex] = Bind;
        return;
    }
    registry->writeString("Layout", key, name);
    binds[ItemIndex] = Bind;
}

QStringList TTemplateList::GetTemplatesPathLinks() const {
    QStringList result;
    const QDir dir(CurrentTemplatesFolder());
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    // A template's file is its name and ".xml", as ExportTemplate writes it and ImportTemplate
    // reads it: the name is all before that ending, dots and all ("Ring.v2.xml" is "Ring.v2").
    static const QLatin1StringView ending(".xml");
    for (const QString& entry : entries)
        if (entry.size() > ending.size() && entry.endsWith(ending))
            result.append(entry.chopped(ending.size()));
    return result;
}

bool TTemplateList::CloseTemplate(int index) {
    if (index <= 0 || index >= names.size())
        return false;
    if (!TemplatesAsk()("Close " + Quoted(names[index]) + " ?"))
        return false;
    names.removeAt(index);
    xmls.removeAt(index);
    binds.removeAt(index);
    return true;
}

QString TTemplateList::FindRegBind(const QString& name) const {
    for (int n = 1; n <= 9; ++n)
        if (registry->readString("Layout", BindKeyName(n), "NULL") == name)
            return BindKeyName(n);
    return QString();
}

void TTemplateList::InitRegBinds() {
    for (int n = 1; n <= 9; ++n)
        if (registry->readString("Layout", BindKeyName(n)).isEmpty())
            registry->writeString("Layout", BindKeyName(n), "NULL");
}
