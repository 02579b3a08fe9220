// The templates store: the open templates (name, XML text, key bind) in the order of the main
// form's templates combo box, their files in the templates folder and the permanent key binds in
// the registry (Layout/BindKey1..9).
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

class IniStore;

// Raised when a template cannot be parsed, written or read, or its name is not a plain file name.
class TemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A template name names a file inside the templates folder: no separators, not "." or "..".
bool IsSafeTemplateName(const QString& name);

// Where an installed Orvendal keeps the operator's own files, logos and templates: the user's data
// folder ("<XDG data home>/Orvendal/", with a trailing separator; main() sets it). Empty for the
// program in its build folder and for tests: logos then live beside the program and templates in
// the working folder.
extern QString UserDataFolder;

// The templates folder, with a trailing separator, as it is now: "Templates" of the user's data
// folder, or of the working folder (UserDataFolder empty).
QString CurrentTemplatesFolder();

// JPEG previews (libjpeg-turbo). Loading raises TemplateError for a missing or broken file.
// A template's preview is a picture of the video window: a file or a declared size far beyond it is
// refused before anything is allocated for it.
constexpr int kMaxPreviewSide = 4096;
// A template's text: far above any task tree; read and written within the same bound.
constexpr qint64 kMaxTemplateFileSize = 16 * 1024 * 1024;
constexpr qint64 kMaxPreviewFileSize = 32 * 1024 * 1024;
QImage LoadJpegImage(const QString& path);
// Saves atomically; false with the reason in *error (naming the file) when it cannot.
bool SaveJpegImage(const QImage& image, const QString& path, int quality = 90, QString* error = nullptr);

// A modal Yes/Cancel question; true for Yes. Shared by the store and the templates manager, so
// tests can answer it.
using TemplateQuestion = std::function<bool(const QString& text)>;
TemplateQuestion& TemplatesAsk();
// A modal warning with an OK button, shared the same way.
using TemplateNotice = std::function<void(const QString& text)>;
TemplateNotice& TemplatesWarn();

class TTemplateList {
public:
    // Opens its own registry object (on AppRegistry's file, else the default path), makes the
    // templates folder and the entry "Default".
    TTemplateList();
    ~TTemplateList();
    // The one store of the program.
    static TTemplateList* GetInstance();

    QStringList& TemplatesNames() { return names; }
    QStringList& TemplatesBinds() { return binds; }

    QString NewTemplate(const QString& templatename, const QString& templatedata, bool loadingfromdisc,
                        const QString& shortcut);
    QString GetTemplate(int index) const;
    void SetTemplate(int index, const QString& glyphData);
    QString ExportTemplate(int index);
    void ImportTemplate(const QString& name);
    int IndexOfName(const QString& Name) const;
    int GetItemTempBind(const QString& Bind) const;
    void SetItemTempBind(int ItemIndex, const QString& Bind);
    void SetItemRegBind(int ItemIndex, const QString& Bind);
    QStringList GetTemplatesPathLinks() const;
    bool CloseTemplate(int index);
    QString FindRegBind(const QString& name) const;
    void InitRegBinds();

    // The folder of start-up that imports read from.
    QString TemplatesPath() const { return templatesPath; }
    int Count() const { return int(names.size()); }

private:
    std::unique_ptr<IniStore> registry;
    QString templatesPath;
    QStringList names;
    QStringList xmls;
    QStringList binds;
};
