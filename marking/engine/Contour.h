// Polyline model of everything marked as vector outlines: vertices, contours (open, or closed by
// repeating the first vertex) and contour lists, with quadratic B-spline subdivision.
#pragma once

#include <memory>
#include <vector>

struct TVertex {
    double X = 0.0;
    double Y = 0.0;
    bool Processed = false;
};

class TVertexList {
public:
    TVertexList() = default;
    virtual ~TVertexList() = default;

    int Count() const { return int(m_items.size()); }
    TVertex GetVertex(int Index) const { return m_items.at(size_t(Index)); }
    const TVertex& operator[](int Index) const { return m_items[size_t(Index)]; }
    int Add(double X, double Y) { return Add(TVertex{X, Y, false}); }
    virtual int Add(const TVertex& AVertex);
    void Delete(int Index);
    virtual void Clear();
    int Capacity() const { return int(m_items.capacity()); }

protected:
    std::vector<TVertex> m_items;
};

class TContour : public TVertexList {
public:
    // Room for 256 vertices at once; a full contour doubles its room, so a long outline (an arc
    // of many turns, a large drawing) is built in linear time.
    static constexpr int CapacityStep = 256;

    TContour();
    // A finished contour of the given vertices, with room for just them: builders that make
    // thousands of short contours do not keep each one's growing room.
    explicit TContour(const std::vector<TVertex>& Finished);
    using TVertexList::Add;
    int Add(const TVertex& AVertex) override;
    void Clear() override;

    // Appends the straight-piece approximation of a quadratic B-spline. The first node is the
    // curve's start, already the contour's last vertex, and is not appended again (unless the
    // list has two nodes or fewer, which are appended as they are).
    void AddQubicBSpline(const TVertexList& QBSplineNodes);
    // The same with an explicit largest turn (radians) instead of the setting.
    void AddQubicBSpline(const TVertexList& QBSplineNodes, double Resolution);

private:
    void SubdividePiece(const TVertex& P0, const TVertex& P1, const TVertex& P2, double cosLimit);
};

class TContourList {
public:
    TContourList() = default;
    TContourList(const TContourList&) = delete;
    TContourList& operator=(const TContourList&) = delete;

    int Count() const { return int(m_items.size()); }
    TContour* GetContour(int Index) const { return m_items.at(size_t(Index)).get(); }
    // Takes ownership.
    int Add(TContour* AContour);
    void Delete(int Index);
    void Clear() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<TContour>> m_items;
};
