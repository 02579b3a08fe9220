// Chaining a drawing's visible lines and arcs into contours (TCADOnPaintBox::GetOutLine). The end
// points are indexed in square cells, so each join is looked for among near points only instead of
// by scanning the remaining objects.
#include "CAD.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

namespace {

// Leaves the elements a vector grows by uninitialised: the tables below are written in full
// right after they are sized, and clearing megabytes first would only cost time.
template <class T> struct Uninitialised : std::allocator<T> {
    template <class U> struct rebind { using other = Uninitialised<U>; };
    Uninitialised() = default;
    template <class U> Uninitialised(const Uninitialised<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T> using Table = std::vector<T, Uninitialised<T>>;

// The tables of chaining, besides the result.
struct ChainScratch {
    struct SortItem {
        uint64_t key;
        uint32_t id;
    };
    struct Point {
        double X, Y; // as TCoord, without its initial values
    };
    // An end point, with what a step of the chaining reads about it: where the object's other
    // end is and the cell it lies in. Two to a cache line.
    struct alignas(32) Item {
        Point p;
        uint32_t id;    // 2 * object + end (0: P1, 1: P2), so that a smaller id is the one to take
        uint32_t other; // the item of the object's other end
        uint32_t cell;
    };
    std::vector<const TCADLine*> objs; // in list order; null for a plain line
    std::vector<char> removed;
    std::vector<TCoord> ends;       // the end points in list order (2 * object + end)
    Table<SortItem> sorted, spare;  // their ids by cell
    Table<Item> items;              // the end points, cell by cell
    Table<uint32_t> positionOf;     // of each end point id in items
    Table<uint32_t> joined;         // union-find over items: items whose objects may chain together
    Table<uint32_t> groupOf;        // of each object: the first item of its group
    std::vector<uint32_t> groupEnd; // by a group's first item: the end of its objects in order
    // Objects group by group, in list order within each group, with the position of their start.
    struct Start {
        uint32_t obj, start;
    };
    Table<Start> order;
    struct Range {
        uint32_t end;   // of the group's objects in order
        uint32_t first; // item of the group
    };
    std::vector<Range> groups;
    std::vector<std::unique_ptr<TContour>> made; // contours in the order they were made
    std::vector<uint32_t> byStart;               // of each object: the contour it starts, plus 1
    std::vector<uint32_t> cellStart;             // items of cell c: [cellStart[c], cellStart[c + 1])
    std::vector<uint32_t> live; // of each cell: its first item not yet taken, or a bit before
    // The cells around cell c that the tolerance squares of its points reach into:
    // nearCells[nearStart[c], nearStart[c + 1]).
    std::vector<uint32_t> nearStart, nearCells;
    std::vector<uint64_t> cellKey; // the key of each cell, ascending
    std::vector<TVertex> contour;
    std::vector<TCoord> pts;
};

// Counts to starts: each entry becomes the sum of those before it.
template <class Counts> void CountsToStarts(Counts& counts) {
    uint32_t sum = 0;
    for (auto& v : counts) {
        const uint32_t k = v;
        v = sum;
        sum += k;
    }
}

using SortItem = ChainScratch::SortItem;

// Sorts a[0, n) by the key bits below `bits` in passes of eight bits, skipping the bytes in which
// all keys agree, moving the items through spare[0, n). Returns where they end: a or spare.
SortItem* SortBytes(SortItem* a, SortItem* spare, size_t n, int bits) {
    // An empty part (a bucket no key fell in) has no first item to compare with.
    if (n < 2)
        return a;
    const int digits = (bits + 7) / 8;
    std::array<std::array<uint32_t, 256>, 8> count;
    for (int d = 0; d < digits; ++d)
        count[size_t(d)].fill(0);
    for (size_t i = 0; i < n; ++i)
        for (int d = 0; d < digits; ++d)
            ++count[size_t(d)][(a[i].key >> (8 * d)) & 255];
    for (int d = 0; d < digits; ++d) {
        auto& c = count[size_t(d)];
        if (c[(a[0].key >> (8 * d)) & 255] == n)
            continue;
        CountsToStarts(c);
        for (size_t i = 0; i < n; ++i)
            spare[c[(a[i].key >> (8 * d)) & 255]++] = a[i];
        std::swap(a, spare);
    }
    return a;
}

// Items that are sorted byte by byte at once: with the room to move them, a quarter of a megabyte
// each, which the caches next to the processor hold.
constexpr size_t CacheSized = size_t(1) << 14;

// Sorts a[0, n) by the key bits below `bits`, moving the items through spare[0, n); they end in
// a. More items than the caches hold are first spread by the highest bits in which their keys
// differ into parts of about a quarter of that, and each part is sorted on its own: one pass
// through memory instead of one per byte. Linear in the number of items.
void SortPart(SortItem* a, SortItem* spare, size_t n, int bits) {
    if (n < 2 || bits <= 0)
        return;
    if (n <= CacheSized) {
        if (SortBytes(a, spare, n, bits) != a)
            std::copy(spare, spare + n, a);
        return;
    }
    uint64_t any = 0, all = ~uint64_t(0);
    for (size_t i = 0; i < n; ++i) {
        any |= a[i].key;
        all &= a[i].key;
    }
    const uint64_t differ = (any ^ all) & (bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1);
    if (!differ)
        return;
    const int top = 64 - __builtin_clzll(differ);
    int width = 1;
    while (width < 8 && (size_t(1) << width) * CacheSized < 4 * n)
        ++width;
    const int shift = std::max(0, top - width);
    const uint64_t mask = (uint64_t(1) << width) - 1;
    std::array<uint32_t, 256> at{};
    for (size_t i = 0; i < n; ++i)
        ++at[(a[i].key >> shift) & mask];
    CountsToStarts(at);
    const std::array<uint32_t, 256> start = at;
    for (size_t i = 0; i < n; ++i)
        spare[at[(a[i].key >> shift) & mask]++] = a[i];
    // Each part now runs from its start to where its last item went.
    for (size_t b = 0; b <= mask; ++b) {
        const size_t from = start[b], size = at[b] - from;
        if (size <= CacheSized) {
            const SortItem* sorted = SortBytes(spare + from, a + from, size, shift);
            if (sorted != a + from)
                std::copy(sorted, sorted + size, a + from);
        } else {
            std::copy(spare + from, spare + from + size, a + from);
            SortPart(a + from, spare + from, size, shift);
        }
    }
}

void SortByKey(Table<SortItem>& a, Table<SortItem>& spare) {
    spare.resize(a.size());
    SortPart(a.data(), spare.data(), a.size(), 64);
}

// The bits of v spread to the even bit positions.
uint64_t SpreadBits(uint64_t v) {
    v &= 0xFFFFFFFF;
    v = (v | v << 16) & 0x0000FFFF0000FFFFULL;
    v = (v | v << 8) & 0x00FF00FF00FF00FFULL;
    v = (v | v << 4) & 0x0F0F0F0F0F0F0F0FULL;
    v = (v | v << 2) & 0x3333333333333333ULL;
    v = (v | v << 1) & 0x5555555555555555ULL;
    return v;
}

constexpr uint32_t None = UINT32_MAX;

template <class Vector> void Release(Vector& v) {
    Vector().swap(v);
}

// As CoordDistance, inline.
double Distance(const ChainScratch::Point& a, const ChainScratch::Point& b) {
    const double dx = b.X - a.X, dy = b.Y - a.Y;
    return std::sqrt(dx * dx + dy * dy);
}

// Finds, among the remaining objects, the first in list order with an end point near an end point
// of an object. The end points are sorted into square cells wider than twice the tolerance, so that
// the points closer than the tolerance to a point lie in the at most 2 x 2 cells its tolerance
// square touches; the cells that the squares of a cell's points touch are found once for the cell
// while building, and a search looks through them all. The cells lie in Z order (bits of the
// column and row interleaved), so the cells of a small piece of the drawing are close together in
// the tables and following a contour reads close to where it read before. The cells widen for a
// drawing wider than 2^28 tolerances and for far coordinates, which keeps every cell number exact
// for any coordinate. Building is a few linear passes and a sort by key.
class EndPointIndex {
public:
    EndPointIndex(double tol, TCoord lo, const TCoord& hi, ChainScratch& s) : m_tol(tol), m_s(s) {
        m_reach = tol * 1.01; // a little more than the tolerance, for the rounding of distances
        if (!std::isfinite(lo.X))
            lo.X = 0;
        if (!std::isfinite(lo.Y))
            lo.Y = 0;
        m_lo = lo;
        // At least 2^12 units in the last place of the largest coordinate, so that the rounding
        // of p +- reach never spans more than two cells.
        const double extent = std::max({std::abs(lo.X), std::abs(lo.Y), std::abs(hi.X), std::abs(hi.Y)});
        double cell = std::max(
            {2.5 * tol, std::max(hi.X / 2 - lo.X / 2, hi.Y / 2 - lo.Y / 2) * 0x1p-28, extent * 0x1p-40});
        if (!(cell > 0) || !std::isfinite(cell))
            cell = 1;
        m_perHalfCell = 2 / cell;

        // The end points by cell (their key). They come in list order (2 * object + end).
        const size_t n = s.ends.size();
        s.sorted.resize(n);
        for (size_t i = 0; i < n; ++i)
            s.sorted[i] = {Key(Cell(s.ends[i].X, m_lo.X), Cell(s.ends[i].Y, m_lo.Y)), uint32_t(i)};
        SortByKey(s.sorted, s.spare);

        s.positionOf.resize(n);
        s.cellStart.clear();
        s.cellKey.clear();
        for (size_t q = 0; q < n; ++q) {
            if (q + 16 < n)
                __builtin_prefetch(&s.positionOf[s.sorted[q + 16].id], 1);
            const auto& it = s.sorted[q];
            if (q == 0 || it.key != s.cellKey.back()) {
                s.cellStart.push_back(uint32_t(q));
                s.cellKey.push_back(it.key);
            }
            s.positionOf[it.id] = uint32_t(q);
        }
        s.cellStart.push_back(uint32_t(n));
        s.live.assign(s.cellStart.begin(), s.cellStart.end() - 1);

        // Each end point's item, and the cells around each cell that the tolerance squares of
        // its points reach into, searched outwards from its own (neighbours in the drawing are
        // mostly near in Z order too). End points whose cells touch, and the two ends of an
        // object, are joined into one group.
        s.items.resize(n);
        s.joined.resize(n);
        for (size_t q = 0; q < n; ++q)
            s.joined[q] = uint32_t(q);
        const size_t cells = s.cellKey.size();
        s.nearStart.resize(cells + 1);
        s.nearCells.clear();
        s.nearStart[0] = 0;
        uint32_t own = 0;
        for (size_t q = 0; q < n; ++q) {
            // The other ends lie anywhere: ask for them a few items ahead.
            if (q + 16 < n) {
                const uint32_t ahead = s.sorted[q + 16].id;
                __builtin_prefetch(&s.positionOf[ahead ^ 1]);
                __builtin_prefetch(&s.ends[ahead]);
            }
            if (q + 8 < n)
                __builtin_prefetch(&s.joined[s.positionOf[s.sorted[q + 8].id ^ 1]], 1);
            const auto& it = s.sorted[q];
            if (it.key != s.cellKey[own]) {
                s.nearStart[++own] = uint32_t(s.nearCells.size());
            }
            const uint32_t first = s.cellStart[own]; // the own cell's first item
            const TCoord& p = s.ends[it.id];
            const int64_t cx = Cell(p.X, m_lo.X), cy = Cell(p.Y, m_lo.Y);
            const int64_t x0 = std::max(cx - 1, Cell(p.X - m_reach, m_lo.X));
            const int64_t x1 = std::min(cx + 1, Cell(p.X + m_reach, m_lo.X));
            const int64_t y0 = std::max(cy - 1, Cell(p.Y - m_reach, m_lo.Y));
            const int64_t y1 = std::min(cy + 1, Cell(p.Y + m_reach, m_lo.Y));
            for (int64_t x = x0; x <= x1; ++x)
                for (int64_t y = y0; y <= y1; ++y) {
                    if (x == cx && y == cy)
                        continue;
                    const uint32_t c = FindCell(Key(x, y), own);
                    if (c == None)
                        continue;
                    Join(uint32_t(q), s.cellStart[c]);
                    const auto from = s.nearCells.begin() + s.nearStart[own];
                    if (std::find(from, s.nearCells.end(), c) == s.nearCells.end())
                        s.nearCells.push_back(c);
                }
            const uint32_t other = s.positionOf[it.id ^ 1];
            s.items[q] = {{p.X, p.Y}, it.id, other, own};
            Join(uint32_t(q), first);
            Join(uint32_t(q), other);
        }
        s.nearStart[cells] = uint32_t(s.nearCells.size());
        // What only building needs is given back now, so that the contours made next can take
        // its place in memory rather than more of it.
        Release(s.sorted);
        Release(s.spare);
        Release(s.ends);
        Release(s.cellKey);
    }

    // Objects whose end points are nearer than the tolerance, directly or through others, chain
    // only with each other, and their contours come out the same whatever is done elsewhere.
    // Such groups (a few neighbouring ones may be merged: the cells are all that is looked at)
    // are numbered by their first item, so that going through them in that order follows the
    // drawing rather than the list. Fills order with the objects group by group, and groups with
    // where each group ends in it.
    void Group() {
        ChainScratch& s = m_s;
        const size_t n = s.items.size(), objects = n / 2;
        // The objects sorted by group, counting. The objects' items and groups lie anywhere: each
        // pass asks for them a few objects ahead.
        constexpr size_t ahead = 16;
        s.groupOf.resize(objects);
        for (size_t o = 0; o < objects; ++o) {
            if (o + ahead < objects)
                __builtin_prefetch(&s.joined[s.positionOf[2 * (o + ahead)]]);
            s.groupOf[o] = Root(s.positionOf[2 * o]);
        }
        s.groupEnd.assign(n, 0);
        for (size_t o = 0; o < objects; ++o) {
            if (o + ahead < objects)
                __builtin_prefetch(&s.groupEnd[s.groupOf[o + ahead]], 1);
            ++s.groupEnd[s.groupOf[o]];
        }
        CountsToStarts(s.groupEnd);
        s.order.resize(objects);
        for (size_t o = 0; o < objects; ++o) {
            if (o + ahead < objects)
                __builtin_prefetch(&s.groupEnd[s.groupOf[o + ahead]], 1);
            if (o + ahead / 2 < objects)
                __builtin_prefetch(&s.order[s.groupEnd[s.groupOf[o + ahead / 2]]], 1);
            s.order[s.groupEnd[s.groupOf[o]]++] = {uint32_t(o), s.positionOf[2 * o]};
        }
        s.groups.clear();
        for (size_t g = 0; g < n && (s.groups.empty() || s.groups.back().end < objects); ++g)
            if (s.groupEnd[g] > (s.groups.empty() ? 0 : s.groups.back().end))
                s.groups.push_back({s.groupEnd[g], uint32_t(g)});
    }

    const ChainScratch::Item& At(uint32_t q) const { return m_s.items[q]; }

    // The smallest id among the remaining objects' end points closer than the tolerance to the
    // end point at position q (end 1 of an object wins over its end 2), as its position.
    bool Find(uint32_t q, uint32_t& found) const {
        const ChainScratch& s = m_s;
        const ChainScratch::Point p = s.items[q].p;
        const uint32_t cell = s.items[q].cell;
        uint32_t best = None;
        // A cell's items are in list order (the sort keeps it), so its first remaining one within
        // the tolerance is its smallest, and the items taken before the cell's first remaining
        // one are passed over once, not at every search: many end points on one spot (a star of
        // lines) cost no more than others.
        auto look = [&](uint32_t c) {
            uint32_t k = m_s.live[c];
            const uint32_t e = s.cellStart[c + 1];
            while (k < e && s.removed[s.items[k].id >> 1])
                ++k;
            m_s.live[c] = k;
            for (; k < e && s.items[k].id < best; ++k) {
                const ChainScratch::Item& it = s.items[k];
                if (!s.removed[it.id >> 1] && Distance(p, it.p) < m_tol) {
                    best = it.id;
                    found = k;
                    // Mostly the one taken: ask for where the chaining goes on from it.
                    __builtin_prefetch(&s.items[it.other]);
                    break;
                }
            }
        };
        look(cell);
        for (uint32_t k = s.nearStart[cell], e = s.nearStart[cell + 1]; k < e; ++k)
            look(s.nearCells[k]);
        return best != None;
    }

private:
    // Monotone in v and within [0, 2^31), so neighbours stay neighbours; a coordinate that is not
    // a number lands in cell 0, where no distance to it is ever below the tolerance.
    int64_t Cell(double v, double lo) const {
        const double q = (v / 2 - lo / 2) * m_perHalfCell;
        if (!(q >= 0))
            return 0;
        return q < 0x1p31 - 1 ? int64_t(q) : int64_t(0x1p31 - 1);
    }
    uint32_t Root(uint32_t q) {
        auto& j = m_s.joined;
        while (j[q] != q) {
            j[q] = j[j[q]];
            q = j[q];
        }
        return q;
    }
    // The group with the later first item joins the other.
    void Join(uint32_t a, uint32_t b) {
        a = Root(a);
        b = Root(b);
        if (a < b)
            m_s.joined[b] = a;
        else if (b < a)
            m_s.joined[a] = b;
    }
    static uint64_t Key(int64_t x, int64_t y) {
        return SpreadBits(uint64_t(x)) | SpreadBits(uint64_t(y)) << 1;
    }
    // The cell of a key, searched from cell c in steps that double, then halved; None if no point
    // lies in it.
    uint32_t FindCell(uint64_t key, uint32_t c) const {
        const auto& keys = m_s.cellKey;
        const int64_t size = int64_t(keys.size());
        int64_t lo, hi; // the first key not below the wanted one is at an index in [lo, hi]
        int64_t i, step = 1;
        if (key > keys[size_t(c)]) {
            for (lo = i = int64_t(c) + 1; i < size && keys[size_t(i)] < key; i += step, step *= 2)
                lo = i + 1;
            hi = std::min(i, size - 1);
        } else {
            for (hi = i = int64_t(c); i >= 0 && keys[size_t(i)] >= key; i -= step, step *= 2)
                hi = i;
            lo = std::max<int64_t>(i + 1, 0);
        }
        if (lo > hi)
            return None;
        const auto end = keys.begin() + hi + 1;
        const auto it = std::lower_bound(keys.begin() + lo, end, key);
        return it != end && *it == key ? uint32_t(it - keys.begin()) : None;
    }

    double m_tol, m_reach, m_perHalfCell;
    TCoord m_lo;
    ChainScratch& m_s;
};

} // namespace

TContourList* TCADOnPaintBox::GetOutLine(double& Width) const {
    auto result = std::make_unique<TContourList>();
    ChainScratch s;
    std::vector<const TCADLine*>& objs = s.objs;
    TCoord m1{1e300, 1e300}, m2{-1e300, -1e300};
    const int count = CADObjectList.Count();
    objs.reserve(size_t(count));
    s.ends.reserve(2 * size_t(count));
    for (int i = 0; i < count; ++i) {
        // The objects lie anywhere in memory: ask for the next ones while this one is read.
        if (i + 16 < count) {
            const char* ahead = reinterpret_cast<const char*>(CADObjectList.GetCADObject(i + 16));
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
            __builtin_prefetch(ahead + 128);
        }
        auto* l = dynamic_cast<TCADLine*>(CADObjectList.GetCADObject(i));
        if (!l || !l->Visible || l->Surpressed)
            continue;
        s.ends.push_back(l->P1);
        s.ends.push_back(l->P2);
        // A plain line is its two end points; only other objects are read again when chained.
        objs.push_back(typeid(*l) == typeid(TCADLine) ? nullptr : l);
        l->ExtendBoundRect(m1, m2);
    }
    if (objs.empty())
        return result.release();

    // Halves do not overflow for any finite coordinates.
    const double halfH = m2.Y / 2 - m1.Y / 2;
    const double scale = halfH <= 0.5e-9 ? 1.0 : 0.5 / halfH;
    Width = (m2.X - m1.X) * scale;
    const double midY = m2.Y / 2 + m1.Y / 2;
    const double tol = 1e-4 / scale;
    // Each contour is gathered in one reused buffer and then stored at its size.
    std::vector<TVertex>& points = s.contour;
    auto add = [&](const TCoord& p) { points.push_back({(p.X - m1.X) * scale, (p.Y - midY) * scale}); };

    // The same joins as scanning the remaining objects from the first after every join, but
    // through an index of end points instead of a quadratic scan.
    EndPointIndex index(tol, m1, m2, s);
    s.removed.assign(objs.size(), 0);
    index.Group();
    s.made.clear();
    s.byStart.assign(objs.size(), 0);
    uint32_t next = 0;
    for (size_t g = 0; g < s.groups.size(); ++g) {
        // The groups after this one lie anywhere: ask early for what they read, the items their
        // objects start at three groups ahead, then the far ends, the cells and the objects read
        // again to be chained two groups ahead.
        if (g + 3 < s.groups.size())
            for (uint32_t k = s.groups[g + 2].end, e = std::min(s.groups[g + 3].end, k + 32); k < e; ++k) {
                __builtin_prefetch(&index.At(s.order[k].start));
                __builtin_prefetch(&objs[s.order[k].obj]);
            }
        if (g + 2 < s.groups.size())
            for (uint32_t k = s.groups[g + 1].end, e = std::min(s.groups[g + 2].end, k + 32); k < e; ++k) {
                const ChainScratch::Item& st = index.At(s.order[k].start);
                __builtin_prefetch(&index.At(st.other));
                __builtin_prefetch(&s.cellStart[st.cell]);
                __builtin_prefetch(&s.nearStart[st.cell]);
                if (const char* o = reinterpret_cast<const char*>(objs[s.order[k].obj])) {
                    __builtin_prefetch(o);
                    __builtin_prefetch(o + 64);
                    __builtin_prefetch(o + 128);
                }
            }
        const uint32_t end = s.groups[g].end;
        while (true) {
            // The contour starts at the group's first remaining object in list order: no other
            // group's contours can take any of its objects.
            while (next < end && s.removed[s.order[next].obj])
                ++next;
            if (next >= end)
                break;
            const size_t first = s.order[next].obj;
            points.clear();
            // The end point the contour has reached: first the first object's start.
            uint32_t at = s.order[next].start;
            auto take = [&](uint32_t found) {
                const ChainScratch::Item& it = index.At(found);
                if (const TCADLine* obj = objs[it.id >> 1]) {
                    obj->LinearizeInto(s.pts, (it.id & 1) != 0);
                    for (size_t k = 0; k + 1 < s.pts.size(); ++k)
                        add(s.pts[k]);
                } else {
                    add({it.p.X, it.p.Y});
                }
                s.removed[it.id >> 1] = 1;
                at = it.other;
            };
            uint32_t found = 0;
            while (index.Find(at, found))
                take(found);
            // The first object always starts its contour, even when its start point is no point
            // at all (not a number): every round removes at least one object.
            if (!s.removed[first]) {
                take(s.order[next].start);
                while (index.Find(at, found))
                    take(found);
            }
            add({index.At(at).p.X, index.At(at).p.Y});
            s.made.push_back(std::make_unique<TContour>(points));
            s.byStart[first] = uint32_t(s.made.size());
        }
        next = end;
    }
    // In the order of the objects that start them, as the list scan makes them.
    for (const uint32_t c : s.byStart)
        if (c)
            result->Add(s.made[c - 1].release());
    return result.release();
}
