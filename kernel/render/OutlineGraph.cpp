/*
 * Collects outline points and the edges between them, giving each distinct point or edge one
 * index. The two builders start by clearing the graph, then add their samples in walking order and
 * close the ring. Index lookup goes through the maps, while the vectors hold the data in creation
 * order, so each map value must stay a valid position in its vector.
 */
#include "render/OutlineGraph.h"

#include <cmath>
#include <cstring>

OutlineGraph::PointKey OutlineGraph::keyOf(double x, double y)
{
    // Comparing bit patterns gives the map a strict order even for NaN, which comparing doubles
    // would not.
    PointKey key;
    std::memcpy(&key[0], &x, sizeof(double));
    std::memcpy(&key[1], &y, sizeof(double));
    return key;
}

void OutlineGraph::Clear()
{
    m_vertexIndex.clear();
    m_vertices.clear();
    m_edgeIndex.clear();
    m_edges.clear();
}

int OutlineGraph::AddVertex(double x, double y)
{
    // The vector's size is the index a new vertex will get; emplace ignores it when the key
    // exists, and returns the older entry.
    const auto inserted = m_vertexIndex.emplace(keyOf(x, y), int(m_vertices.size()));
    if (inserted.second)
        m_vertices.emplace_back(x, y);
    return inserted.first->second;
}

int OutlineGraph::AddEdge(int from, int to)
{
    // Direction counts: (1, 2) and (2, 1) become two edges.
    const auto inserted = m_edgeIndex.emplace(std::make_pair(from, to), int(m_edges.size()));
    if (inserted.second)
        m_edges.emplace_back(from, to);
    return inserted.first->second;
}

bool OutlineGraph::GetVertex(int i, double& x, double& y) const
{
    if (i < 0 || i >= VertexCount())
        return false;
    x = m_vertices[std::size_t(i)].first;
    y = m_vertices[std::size_t(i)].second;
    return true;
}

bool OutlineGraph::GetEdge(int j, int& from, int& to) const
{
    if (j < 0 || j >= EdgeCount())
        return false;
    from = m_edges[std::size_t(j)].first;
    to = m_edges[std::size_t(j)].second;
    return true;
}

void OutlineGraph::addRingVertex(double x, double y, int& first, int& previous)
{
    const int v = AddVertex(x, y);
    // The first vertex has no predecessor to join. A vertex equal to the previous one adds no
    // edge, so a side of zero length leaves no loop from a vertex to itself.
    if (first < 0)
        first = v;
    else if (v != previous)
        AddEdge(previous, v);
    previous = v;
}

void OutlineGraph::BuildRectangle(int n, double x0, double y0, double x1, double y1)
{
    Clear();
    int first = -1;
    int previous = -1;
    // With n = 4 and a side from 0 to 100 the step is 25 and the inner points are 25, 50 and 75.
    // For n = 0 the quotient is not finite, but it is used only from n = 2 on.
    const double stepX = (x1 - x0) / double(n);
    const double stepY = (y1 - y0) / double(n);

    addRingVertex(x0, y0, first, previous);
    if (n >= 2) {
        double x = x0;
        for (int k = 1; k < n; ++k) {
            x += stepX;
            addRingVertex(x, y0, first, previous);
        }
    }
    // The corner is added from its given coordinates, so rounding gathered along the side does not
    // reach it.
    addRingVertex(x1, y0, first, previous);
    if (n >= 2) {
        double y = y0;
        for (int k = 1; k < n; ++k) {
            y += stepY;
            addRingVertex(x1, y, first, previous);
        }
    }
    addRingVertex(x1, y1, first, previous);
    if (n >= 2) {
        double x = x1;
        for (int k = 1; k < n; ++k) {
            x += -stepX;
            addRingVertex(x, y1, first, previous);
        }
    }
    addRingVertex(x0, y1, first, previous);
    if (n >= 2) {
        double y = y1;
        for (int k = 1; k < n; ++k) {
            y += -stepY;
            addRingVertex(x0, y, first, previous);
        }
    }
    // Closes the ring unless the walk already ended on its first vertex, as when all corners
    // coincide.
    if (previous != first)
        AddEdge(previous, first);
}

void OutlineGraph::BuildCircle(int n, double cx, double cy, double r)
{
    Clear();
    const int m = n <= 4 ? 4 : n;
    const double step = 6.283185307179586 / double(m);
    double t = 0.0;
    for (int i = 0; i < m; ++i) {
        AddVertex(cx + r * std::cos(t), cy + r * std::sin(t));
        // The edges use sample numbers as vertex indices, which relies on the samples being
        // distinct points.
        AddEdge(i, i + 1 < m ? i + 1 : 0);
        t += step;
    }
}

void OutlineGraph::ClampVertices(double xmin, double ymin, double xmax, double ymax)
{
    // Vertices that land on the same point are not merged, so indices and edges keep their
    // meaning.
    for (auto& p : m_vertices) {
        const double x = p.first;
        const double y = p.second;
        if (xmin > x)
            p.first = xmin;
        if (x > xmax)
            p.first = xmax;
        if (ymin > y)
            p.second = ymin;
        if (y > ymax)
            p.second = ymax;
    }
}
