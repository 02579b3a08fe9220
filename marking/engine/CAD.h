// Vector drawings of lines and circular arcs: logos and the digits of custom fonts. A drawing is
// shown in a paint box with zoom, pan and pick, stored as an INI text file (".ovl",
// "VovorUVU Drawing") and turned into marking contours normalised to a height of 1.
#pragma once

#include <stdexcept>

#include "Contour.h"
#include "XYTransform.h"
#include "platform/IniStore.h"

#include <QMap>
#include <QPoint>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class TCADOnPaintBox;
struct TDXFReport;

class TCADObject {
public:
    // Adds itself to the owner's list.
    explicit TCADObject(TCADOnPaintBox* AOwner);
    virtual ~TCADObject() = default;

    virtual QString ClassName() const { return QStringLiteral("TCADObject"); }
    virtual void Paint(QPainter&) {}
    virtual bool MouseMoveCatched(Qt::KeyboardModifiers, int, int) { return false; }
    virtual void MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
    virtual void ExtendBoundRect(TCoord&, TCoord&) {}
    virtual void WriteFile(IniStore& Ini, const QString& Section) const;
    virtual void ReadFile(const IniStore& Ini, const QString& Section);

    TCADOnPaintBox* Owner;
    bool Surpressed = false;
    bool Visible = true;
    QString LayerName = QStringLiteral("0");
    int PLineID = 0;
};

class TCADLine : public TCADObject {
public:
    explicit TCADLine(TCADOnPaintBox* AOwner) : TCADObject(AOwner) {}
    TCADLine(TCADOnPaintBox* AOwner, const TCoord& AP1, const TCoord& AP2);

    QString ClassName() const override { return QStringLiteral("TCADLine"); }
    void Paint(QPainter& P) override;
    void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int Xm, int Ym) override;
    void ExtendBoundRect(TCoord& M1, TCoord& M2) override;
    void WriteFile(IniStore& Ini, const QString& Section) const override;
    void ReadFile(const IniStore& Ini, const QString& Section) override;

    virtual void GetBoundRect(TCoord& B1, TCoord& B2) const;
    // A new contour, from P1 to P2 or (reversed) from P2 to P1.
    std::unique_ptr<TContour> Linearize(bool ReversedDirection) const;
    // The same points into a buffer (replaced), without a contour of its own.
    virtual void LinearizeInto(std::vector<TCoord>& Points, bool ReversedDirection) const;

    TCoord P1, P2;

protected:
    void SetPen(QPainter& P) const;
};

class TCADArc : public TCADLine {
public:
    explicit TCADArc(TCADOnPaintBox* AOwner) : TCADLine(AOwner) {}
    // From a chord and the included angle (counter-clockwise when positive).
    TCADArc(TCADOnPaintBox* AOwner, const TCoord& AP1, const TCoord& AP2, double AA);
    // From centre, radius and start and end angle (radians).
    TCADArc(TCADOnPaintBox* AOwner, const TCoord& APc, double AR, double AA1, double AA2);

    QString ClassName() const override { return QStringLiteral("TCADArc"); }
    void Paint(QPainter& P) override;
    void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int Xm, int Ym) override;
    void GetBoundRect(TCoord& B1, TCoord& B2) const override;
    void WriteFile(IniStore& Ini, const QString& Section) const override;
    void ReadFile(const IniStore& Ini, const QString& Section) override;
    void LinearizeInto(std::vector<TCoord>& Points, bool ReversedDirection) const override;

    double A = 0, R = 0, A1 = 0, A2 = 0;
    TCoord Pc;
};

class TCADObjectList {
public:
    int Count() const { return int(m_items.size()); }
    TCADObject* GetCADObject(int Index) const { return m_items.at(size_t(Index)).get(); }
    int Add(TCADObject* ACADObject);
    void Clear() { m_items.clear(); }
    void Reserve(int n) { m_items.reserve(size_t(n)); }

private:
    std::vector<std::unique_ptr<TCADObject>> m_items;
};

// World-to-screen transform of a drawing view; output translation and last output in whole pixels.
class TXYTFW2S : public TXYTransform {
public:
    void SetOutTranslation(int X, int Y);
    void AddOutTranslation(int X, int Y);
    void TransFormXY();
    void TransFormXYBack();
    QPoint TransFormCoord(const TCoord& Coord) const;
    TCoord TransFormCoordBack(const QPoint& Point) const;

    int Oout1 = 0, Oout2 = 0;
    int Xout = 0, Yout = 0;
};

// The error text for a drawing file that does not exist.
QString MissingDrawingText(const QString& FileName);

// What a drawing needs of the view that shows it. Every member may be empty; with none set the
// drawing is off-screen and only loads, saves and gives outlines. The view passes its paint and
// mouse events on to Render, MouseMove and MouseDown.
struct TCADView {
    // The view's size in pixels (ZoomAll fits the drawing into it); 0 x 0 without it.
    std::function<QSize()> Size;
    // Asks the view to paint itself again.
    std::function<void()> Repaint;
    // The mouse cursor over the view.
    std::function<void(Qt::CursorShape)> SetCursor;
    // A message for the view's status line ("Scale : 2").
    std::function<void(const QString&)> ShowStatus;
};

class TCADOnPaintBox {
public:
    explicit TCADOnPaintBox(TCADView AView = {});
    TCADOnPaintBox(const TCADOnPaintBox&) = delete;
    TCADOnPaintBox& operator=(const TCADOnPaintBox&) = delete;
    ~TCADOnPaintBox();

    void Clear();
    void Paint();
    void AddScale(double Scale);
    void ZoomAll();
    // Largest drawing file read and written (a logo of some hundred thousand objects).
    static constexpr qint64 MaxDrawingFileSize = IniStore::MaxFileSize;
    // Most objects a drawing file or a DXF import gives: far above any logo, and loaded, chained
    // and drawn in a moment. A file that holds more is refused with the reason.
    static constexpr int MaxDrawingObjects = 100000;
    // Adds the drawing's objects to the list. False (after the error box) when the file is not
    // a drawing, not a regular file or larger than MaxDrawingFileSize. Numbers that are not
    // finite read as 0, as any number that does not convert.
    bool LoadFromFile(const QString& FileName);
    // Writes the drawing file with the mode the user's umask gives new files. False when it could
    // not be written; Error (when given) then gets the reason.
    bool SaveToFile(const QString& FileName, QString* Error = nullptr);
    // Appends the lines, circles, arcs and polylines of a DXF file's ENTITIES section; Report
    // (when given) gets what was left out, as far as the file was read. Throws EDXFError when
    // the file cannot be read or holds a malformed group; what was read before stays in the
    // drawing.
    void LoadDXF(const QString& FileName, TDXFReport* Report = nullptr);
    // The marking outline, normalised to height 1 with the left edge at 0 and centred on y = 0;
    // Width gets the normalised width (left alone when nothing is visible). In CADChain.cpp.
    TContourList* GetOutLine(double& Width) const;

    TCADObjectList CADObjectList;
    TCADObject* CADObjectSelected = nullptr;
    TCADObject* CADObjectBeingMoved = nullptr;
    TCADView View;
    TXYTFW2S XYTFW2S;
    Qt::CursorShape LastCursor = Qt::ArrowCursor;
    int LastMouseX = 0, LastMouseY = 0;
    double SelectDistance = 4.0;

    // Draws the view (white ground, silver axes, the objects) into a painter of W x H pixels.
    void Render(QPainter& P, int W, int H);
    // The mouse handling of the view, also reachable without a paint box.
    void MouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, int X, int Y);
    void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

private:
    void ShowStatus(const QString& Text);
    QSize ViewSize() const;
};

// What a DXF import did not bring in whole, by entity kind: entities of kinds it does not read
// (INSERT, ELLIPSE, SPLINE, TEXT, ...), and entities it read that are drawn in 3D (an extrusion
// direction other than +Z), which come in flat.
struct TDXFReport {
    QMap<QString, int> LeftOut;
    QMap<QString, int> Flattened;
    // The note for the operator; empty when the drawing came in whole.
    QString Text() const;
};

class EDXFError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Number text of drawing files: general format, 15 significant digits, "." as separator.
QString CADFloatToStr(double V, int Precision = 15);
// Accepts "." and ","; anything else reads as 0.
double CADStrToFloat(const QString& S);
