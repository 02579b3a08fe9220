/*
 * Builds polylines vertex by vertex and flattens quadratic B-splines into them. A spline is cut
 * into pieces of three control points, and each piece is halved until its two legs turn by no more
 * than the limit, so tight bends receive more vertices than flat ones. A piece appends just its
 * end point, which leaves the contour's last vertex as the start of the next piece.
 */
#include "Contour.h"

#include "Settings.h"

#include <algorithm>
#include <cmath>

int TVertexList::Add(const TVertex& AVertex) {
    m_items.push_back(AVertex);
    return int(m_items.size()) - 1;
}

void TVertexList::Delete(int Index) {
    m_items.erase(m_items.begin() + Index);
}

void TVertexList::Clear() {
    m_items.clear();
}

TContour::TContour() {
    m_items.reserve(CapacityStep);
}

TContour::TContour(const std::vector<TVertex>& Finished) {
    m_items = Finished;
}

int TContour::Add(const TVertex& AVertex) {
    if (m_items.size() == m_items.capacity())
        m_items.reserve(std::max<size_t>(2 * m_items.capacity(), CapacityStep));
    return TVertexList::Add(AVertex);
}

void TContour::Clear() {
    TVertexList::Clear();
}

void TContour::AddQubicBSpline(const TVertexList& Nodes) {
    AddQubicBSpline(Nodes, ContourResolution);
}

void TContour::AddQubicBSpline(const TVertexList& N, double Resolution) {
    const int n = N.Count();
    if (n <= 2) {
        for (int i = 0; i < n; ++i)
            Add(N[i]);
        return;
    }
    const double cosLimit = std::cos(Resolution);
    auto mid = [](const TVertex& a, const TVertex& b) {
        return TVertex{(a.X + b.X) / 2, (a.Y + b.Y) / 2, false};
    };
    // Between two control points the curve passes through their midpoint.
    for (int i = 1; i <= n - 2; ++i) {
        // Four nodes give two pieces: N0, N1, mid(N1, N2) and mid(N1, N2), N2, N3.
        const TVertex start = i == 1 ? N[0] : mid(N[i - 1], N[i]);
        const TVertex end = i == n - 2 ? N[n - 1] : mid(N[i], N[i + 1]);
        SubdividePiece(start, N[i], end, cosLimit);
    }
}

void TContour::SubdividePiece(const TVertex& P0, const TVertex& P1, const TVertex& P2, double cosLimit) {
    const double ax = P1.X - P0.X, ay = P1.Y - P0.Y;
    const double bx = P2.X - P1.X, by = P2.Y - P1.Y;
    const double l1l2 = std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by);
    // Each halving quarters l1l2, so the recursion ends at the latest at this floor.
    const double c = l1l2 <= 0.0001 ? 1.0 : (ax * bx + ay * by) / l1l2;
    // c is the cosine of the turn between the legs, so a larger c means a flatter piece.
    if (cosLimit <= c) {
        Add(P2);
        return;
    }
    const TVertex m01{(P0.X + P1.X) / 2, (P0.Y + P1.Y) / 2, false};
    const TVertex m12{(P1.X + P2.X) / 2, (P1.Y + P2.Y) / 2, false};
    const TVertex m{(m01.X + m12.X) / 2, (m01.Y + m12.Y) / 2, false};
    // The first half goes first because vertices are appended in drawing order; it also appends m,
    // where the second half starts.
    SubdividePiece(P0, m01, m, cosLimit);
    SubdividePiece(m, m12, P2, cosLimit);
}

int TContourList::Add(TContour* AContour) {
    m_items.emplace_back(AContour);
    return int(m_items.size()) - 1;
}

void TContourList::Delete(int Index) {
    // Destroys the contour too, so a pointer got from GetContour dangles afterwards.
    m_items.erase(m_items.begin() + Index);
}
