/*
 * Finds a TrueType face by family name and turns its glyphs into polygons of lines and quadratic
 * splines in font units. FindTrueTypeFace asks fontconfig for a file, opens it with FreeType and
 * caches the answer; the metric and glyph functions then work on the face it returned and accept
 * null as "no font". One mutex covers the FreeType library, the cache and the faces, because
 * loading a glyph overwrites the single glyph slot of its face. Bold or italic that the opened
 * face lacks is made from the outline when a glyph is read.
 */
#include "Fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <QHash>
#include <QPointF>

#include <cmath>
#include <mutex>
#include <set>

// An open face plus what must still be done to its outlines. Cached objects are shared by the
// callers asking for the same family and style, so the flags are set once, before the object
// enters the cache.
struct TTFace {
    FT_Face face = nullptr;
    // The family has no such face: bold and italic are made from the regular one, as the
    // platform's font engine does.
    bool embolden = false;
    bool oblique = false;
};

namespace {

// Taken by the functions that callers see, not by the helpers Faces and Library. It is not
// recursive, so a function holding it must not call another one that locks it.
std::mutex g_mutex;
FT_Library g_library = nullptr;
// Key: family lower-case + style; null for "not a TrueType font". Faces are handed out as plain
// pointers that callers may hold until exit, so the cache is never destroyed.
QHash<QString, TTFace*>& Faces() {
    // Allocated on the heap and never deleted, so no destructor runs at exit while a caller still
    // holds a face.
    static auto* faces = new QHash<QString, TTFace*>;
    return *faces;
}

// Opens FreeType on first use. A failure leaves g_library null, so the next uncached lookup tries
// again. Call it with g_mutex held.
FT_Library Library() {
    if (!g_library && FT_Init_FreeType(&g_library) != 0)
        g_library = nullptr;
    return g_library;
}

bool IsGenericFamily(const QString& Name) {
    static const QStringList generic{"sans-serif", "sans",      "serif", "monospace", "mono",    "cursive",
                                     "fantasy",    "system-ui", "emoji", "math",      "fangsong"};
    return generic.contains(Name, Qt::CaseInsensitive);
}

// The family names of a substituted pattern that stand for the name asked for: the name and the
// aliases the configuration binds to it ("Arial" → "Liberation Sans"), not the weak fallbacks it
// appends to any name, known or not. A generic name asked for itself accepts what it resolves to.
QStringList AcceptedFamilies(FcPattern* Substituted, const QString& Family) {
    QStringList names{Family};
    // A generic name such as "serif" has no font of its own name, so for it the weakly bound names
    // count as well.
    const bool generic = IsGenericFamily(Family);
    FcValue v;
    FcValueBinding binding = FcValueBindingWeak;
    for (int i = 0; FcPatternGetWithBinding(Substituted, FC_FAMILY, i, &v, &binding) == FcResultMatch; ++i)
        if (v.type == FcTypeString && (generic || binding != FcValueBindingWeak))
            names << QString::fromUtf8(reinterpret_cast<const char*>(v.u.s));
    return names;
}

} // namespace

TTFace* FindTrueTypeFace(const QString& Family, bool Bold, bool Italic) {
    // An empty name is turned away here, before it could reach fontconfig and be given some
    // default font.
    if (Family.isEmpty())
        return nullptr;
    std::lock_guard lock(g_mutex);
    // The style is part of the key because each style may be a different file: "Arial" in bold
    // gives "arial|b-", in bold italic "arial|bi".
    const QString key =
        Family.toLower() + QLatin1Char('|') + QChar(Bold ? 'b' : '-') + QChar(Italic ? 'i' : '-');
    const auto it = Faces().constFind(key);
    // A stored null is returned as well, so a name that failed once is not looked up again in this
    // process.
    if (it != Faces().constEnd())
        return *it;

    TTFace* result = nullptr;
    if (FcInit() && Library()) {
        const QByteArray fam = Family.toUtf8();
        FcPattern* pat = FcPatternCreate();
        FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(fam.constData()));
        FcPatternAddInteger(pat, FC_WEIGHT, Bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pat, FC_SLANT, Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(nullptr, pat, FcMatchPattern);
        // Read after FcConfigSubstitute, which adds the aliases with their bindings, and before
        // FcDefaultSubstitute completes the pattern for matching.
        const QStringList accepted = AcceptedFamilies(pat, Family);
        FcDefaultSubstitute(pat);
        FcResult res = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pat, &res);
        if (match) {
            // fontconfig always offers some font; a face of another family than the name or its
            // aliases is no match (an unknown name must not mark in some default face).
            bool sameFamily = false;
            FcChar8* mf = nullptr;
            // A font can carry several family names, for instance in different languages; one
            // accepted name among them is enough.
            for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &mf) == FcResultMatch; ++i)
                if (accepted.contains(QString::fromUtf8(reinterpret_cast<const char*>(mf)),
                                      Qt::CaseInsensitive))
                    sameFamily = true;
            FcChar8* format = nullptr;
            // Fonts with another outline format, such as CFF, are refused here, because
            // TrueTypeGlyphOutline builds quadratic splines only.
            const bool trueType = FcPatternGetString(match, FC_FONTFORMAT, 0, &format) == FcResultMatch &&
                                  QByteArray(reinterpret_cast<const char*>(format)) == "TrueType";
            FcChar8* file = nullptr;
            int index = 0;
            // Picks the face inside a collection file; it stays 0 when the pattern holds no index.
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            // The file name belongs to the match pattern, so the face must be opened before
            // FcPatternDestroy(match).
            if (sameFamily && trueType && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
                FT_Face face = nullptr;
                if (FT_New_Face(g_library, reinterpret_cast<const char*>(file), index, &face) == 0) {
                    if (FT_IS_SCALABLE(face) && FT_IS_SFNT(face)) {
                        result = new TTFace;
                        result->face = face;
                        // Set only when bold was asked for and the opened face is not bold itself;
                        // a real bold face must not be thickened a second time.
                        result->embolden = Bold && !(face->style_flags & FT_STYLE_FLAG_BOLD);
                        result->oblique = Italic && !(face->style_flags & FT_STYLE_FLAG_ITALIC);
                    } else {
                        FT_Done_Face(face);
                    }
                }
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pat);
    }
    // Failures are stored too, as null.
    Faces().insert(key, result);
    return result;
}

bool TrueTypeMetrics(TTFace* Face, TTFontMetrics& M) {
    if (!Face)
        return false;
    std::lock_guard lock(g_mutex);
    FT_Face f = Face->face;
    M.EMSquare = f->units_per_EM;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
    // FreeType marks a missing OS/2 table with version 0xFFFF. The face's own ascender and
    // descender then stand in, and the character range is found by walking the character map.
    if (os2 && os2->version != 0xFFFF) {
        M.Ascent = os2->sTypoAscender;
        M.Descent = os2->sTypoDescender;
        M.FirstChar = os2->usFirstCharIndex;
        M.LastChar = os2->usLastCharIndex;
    } else {
        M.Ascent = f->ascender;
        M.Descent = f->descender;
        FT_UInt gi = 0;
        FT_ULong c = FT_Get_First_Char(f, &gi);
        M.FirstChar = int(c);
        M.LastChar = int(c);
        // The map is walked in ascending order until glyph index 0 marks its end. Codes above
        // 0xFFFF are passed over, so LastChar ends as the highest 16-bit code; with an empty map
        // both limits are 0.
        while (gi != 0) {
            if (c <= 0xFFFF)
                M.LastChar = int(c);
            c = FT_Get_Next_Char(f, c, &gi);
        }
    }
    return true;
}

bool TrueTypeHasChar(TTFace* Face, uint Code) {
    if (!Face)
        return false;
    std::lock_guard lock(g_mutex);
    // Glyph index 0 is the missing-glyph box, which does not count as having the character.
    return FT_Get_Char_Index(Face->face, Code) != 0;
}

bool TrueTypeLoadGlyph(TTFace* Face, uint Code) {
    if (!Face)
        return false;
    std::lock_guard lock(g_mutex);
    const FT_UInt gi = FT_Get_Char_Index(Face->face, Code);
    return gi != 0 && FT_Load_Glyph(Face->face, gi, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) == 0;
}

// Both outputs are reset first, so a failed call leaves no data of an earlier glyph. The metrics
// are filled before the outline is tested: a blank returns false but still reports its advance in
// CellIncX.
bool TrueTypeGlyphOutline(TTFace* Face, uint Code, QVector<TTPolygon>& Polygons, TTGlyphMetrics& Metrics) {
    Polygons.clear();
    Metrics = TTGlyphMetrics();
    if (!Face)
        return false;
    std::lock_guard lock(g_mutex);
    FT_Face f = Face->face;
    const FT_UInt gi = FT_Get_Char_Index(f, Code);
    // A character the face lacks has no outline (glyph 0 would draw the face's missing-glyph box).
    if (gi == 0)
        return false;
    // Unscaled: coordinates in font units, as the outline at the size of the em square.
    if (FT_Load_Glyph(f, gi, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0)
        return false;
    const FT_GlyphSlot slot = f->glyph;
    Metrics.BlackBoxX = int(slot->metrics.width);
    Metrics.BlackBoxY = int(slot->metrics.height);
    Metrics.OriginX = int(slot->metrics.horiBearingX);
    Metrics.OriginY = int(slot->metrics.horiBearingY);
    Metrics.CellIncX = int(slot->metrics.horiAdvance);
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;
    // A glyph without points is left out, so a blank keeps its plain advance even in a thickened
    // face.
    if ((Face->embolden || Face->oblique) && slot->outline.n_points > 0) {
        if (Face->oblique) {
            // 0x366A / 0x10000 is about 0.2126, the tangent of 12 degrees: a point 1000 units
            // above the baseline moves about 213 units to the right.
            FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000}; // about 12 degrees
            FT_Outline_Transform(&slot->outline, &shear);
        }
        if (Face->embolden) {
            // Integer division: an em of 2048 units gives 85. The advance grows by the same
            // amount, so that thickened characters do not crowd each other.
            const FT_Pos strength = f->units_per_EM / 24;
            FT_Outline_EmboldenXY(&slot->outline, strength, strength);
            Metrics.CellIncX += int(strength);
        }
        // Shearing and thickening move the points, so the box is taken again from the changed
        // outline. The control box includes off-curve points and can be larger than the ink.
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        Metrics.OriginX = int(box.xMin);
        Metrics.BlackBoxX = int(box.xMax - box.xMin);
        Metrics.BlackBoxY = int(box.yMax - box.yMin);
        Metrics.OriginY = int(box.yMax);
    }
    const FT_Outline& o = slot->outline;
    if (o.n_contours <= 0)
        return false;

    int first = 0;
    for (int c = 0; c < o.n_contours; ++c) {
        // FreeType stores the index of each contour's last point: with ends 3 and 7 the contours
        // are points 0 to 3 and 4 to 7.
        const int last = o.contours[c];
        const int n = last - first + 1;
        if (n <= 0) {
            first = last + 1;
            continue;
        }
        auto pt = [&](int i) { return QPointF(o.points[first + i].x, o.points[first + i].y); };
        auto on = [&](int i) { return FT_CURVE_TAG(o.tags[first + i]) == FT_CURVE_TAG_ON; };
        auto cubic = [&](int i) { return FT_CURVE_TAG(o.tags[first + i]) == FT_CURVE_TAG_CUBIC; };

        // Start on an on-curve point; a contour of only off-curve points starts between two of them.
        int startIdx = -1;
        for (int i = 0; i < n; ++i)
            if (on(i)) {
                startIdx = i;
                break;
            }
        TTPolygon poly;
        if (startIdx >= 0) {
            poly.start = pt(startIdx);
        } else {
            // With no on-curve point, the curve passes midway between the last and the first
            // control point. Rounding down keeps whole font units: 101 and 200 give 150.
            poly.start = QPointF(std::floor((pt(0).x() + pt(n - 1).x()) / 2),
                                 std::floor((pt(0).y() + pt(n - 1).y()) / 2));
            startIdx = 0;
        }
        const bool allOff = !on(startIdx);
        // An on-curve start is already in poly.start, so n - 1 points remain; a computed start
        // uses up none, so all n are visited. The index wraps: with n = 4 and start 2 the order is
        // 3, 0, 1.
        int i = allOff ? 0 : 1;
        const int steps = allOff ? n : n - 1;
        int done = 0;
        while (done < steps) {
            const int k = (startIdx + i) % n;
            if (on(k)) {
                // Successive on-curve points are collected in one Line record; a spline between
                // them starts a new one.
                if (poly.curves.isEmpty() || poly.curves.last().type != TTPolyCurve::Line)
                    poly.curves.push_back({TTPolyCurve::Line, {}});
                poly.curves.last().points.push_back(pt(k));
                ++i;
                ++done;
            } else if (cubic(k)) {
                ++i; // cubic records are skipped
                ++done;
            } else {
                // Consecutive off-curve points up to the next on-curve point (or the start).
                TTPolyCurve q{TTPolyCurve::QSpline, {}};
                while (done < steps) {
                    const int kk = (startIdx + i) % n;
                    if (on(kk))
                        break;
                    // Only the control points are stored. The on-curve points implied midway
                    // between two neighbouring ones are left for the reader of the record to work
                    // out.
                    q.points.push_back(pt(kk));
                    ++i;
                    ++done;
                }
                if (done < steps) {
                    q.points.push_back(pt((startIdx + i) % n));
                    ++i;
                    ++done;
                } else {
                    // The run reached the end of the contour, so the spline closes on the start.
                    // On-curve A and B followed by off-curve C give Line {B} and QSpline {C, A}.
                    q.points.push_back(poly.start);
                }
                poly.curves.push_back(q);
            }
        }
        // A contour ending in an on-curve point gets no closing record; its last side back to the
        // start is implied.
        Polygons.push_back(poly);
        first = last + 1;
    }
    return true;
}

QStringList TrueTypeFamilies() {
    // The set both sorts the names and drops the repeats that come from a family's several styles.
    std::set<QString> names;
    if (!FcInit())
        return {};
    // An empty pattern matches every font, so the list is narrowed by the format test in the loop.
    FcPattern* pat = FcPatternCreate();
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_FONTFORMAT, nullptr);
    FcFontSet* fs = FcFontList(nullptr, pat, os);
    if (fs) {
        for (int i = 0; i < fs->nfont; ++i) {
            FcChar8* format = nullptr;
            FcChar8* fam = nullptr;
            if (FcPatternGetString(fs->fonts[i], FC_FONTFORMAT, 0, &format) != FcResultMatch ||
                QByteArray(reinterpret_cast<const char*>(format)) != "TrueType")
                continue;
            if (FcPatternGetString(fs->fonts[i], FC_FAMILY, 0, &fam) == FcResultMatch)
                names.insert(QString::fromUtf8(reinterpret_cast<const char*>(fam)));
        }
        FcFontSetDestroy(fs);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    return QStringList(names.begin(), names.end());
}
