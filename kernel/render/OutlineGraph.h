#pragma once
// A small planar graph of points in picture pixel coordinates (x to the right, y downwards).
//
// The render-piece builder samples the outline of a picture's usable area with it (the
// picture rectangle, or the image circle of a fisheye lens), maps every vertex onto the output
// plane and bounds the piece by the mapped vertices.
//
// Vertices are identified by the exact bytes of their two coordinates: 0.0 and -0.0 are two
// vertices. Edges are ordered pairs of vertex indices. Both keep their order of creation. The
// lookup maps are keyed by what was added: ClampVertices moves vertices without re-keying them.

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class OutlineGraph
{
public:
    OutlineGraph() = default;

    void Clear();

    // Index of the vertex with exactly these coordinates, appended when there is none.
    int AddVertex(double x, double y);
    // Index of the edge (from, to), appended when there is none; the indices are not checked
    // against the vertex count.
    int AddEdge(int from, int to);

    int VertexCount() const { return int(m_vertices.size()); }
    int EdgeCount() const { return int(m_edges.size()); }
    // Vertex i into (x, y); false and nothing written when i is out of range.
    bool GetVertex(int i, double& x, double& y) const;
    // Edge j into (from, to); false and nothing written when j is out of range.
    bool GetEdge(int j, int& from, int& to) const;

    // The rectangle's outline with n points per side, corners included, walking (x0, y0) ->
    // (x1, y0) -> (x1, y1) -> (x0, y1) and back up the left side; the inner points are reached by
    // adding the side's step over and over. n <= 1 gives the four corners. The vertices are
    // joined in walking order into one closed ring.
    void BuildRectangle(int n, double x0, double y0, double x1, double y1);
    // m = max(n, 4) samples of the circle, from (cx + r, cy) towards increasing y, the angle
    // advanced by 2 pi / m by repeated addition, joined into one closed ring.
    void BuildCircle(int n, double cx, double cy, double r);
    // Moves every vertex into [xmin, xmax] x [ymin, ymax]; NaN coordinates stay.
    void ClampVertices(double xmin, double ymin, double xmax, double ymax);

private:
    using PointKey = std::array<std::uint64_t, 2>;
    static PointKey keyOf(double x, double y);
    void addRingVertex(double x, double y, int& first, int& previous);

    std::map<PointKey, int> m_vertexIndex;
    std::vector<std::pair<double, double>> m_vertices;
    std::map<std::pair<int, int>, int> m_edgeIndex;
    std::vector<std::pair<int, int>> m_edges;
};
