#pragma once
// A forest of randomised k-d trees over byte descriptors with the squared Euclidean distance,
// searched approximately: the k nearest rows of each query among the rows the search reaches
// before it has compared `checks` of them (more while fewer than k were found).
//
// Each tree splits at the mean of a dimension drawn from the five of highest variance (over
// the first 101 rows of a node) and holds one row per leaf; a query descends every tree, then
// visits the pending branches of all trees nearest first, comparing each row once. The trees
// come from the forest's own generator, seeded alike at every build, so a build over the same
// rows gives the same trees and a search the same neighbours in every run, on any number of
// threads.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

class KdForest
{
public:
    static constexpr std::uint32_t kSeed = 20130611u;

    explicit KdForest(int trees);

    // Indexes rows x length bytes (row r at data + r * stride); the data must stay in place and
    // unchanged while the forest is searched.
    void build(const unsigned char* data, std::size_t rows, std::size_t length, std::size_t stride);

    // For query i (at queries + i * stride), neighbour j (ascending distance, ties by row) goes
    // to rows[i * k + j] and its distance (sum of squared differences, as a float) to
    // distances[i * k + j]; positions beyond the neighbours found get the row -1. The queries
    // are shared out over `threads` threads.
    void knnSearch(const unsigned char* queries, std::size_t count, std::size_t stride, int k, int checks,
                   int threads, std::int32_t* rows, float* distances) const;

    int treeCount() const { return trees; }
    std::size_t size() const { return rowCount; }
    // The leaves (rows) the last search compared, over all its queries.
    std::uint64_t lastComparisons() const { return comparisons; }

private:
    // An inner node splits at value of feature between child1 (below) and child2; a leaf has
    // child1 = -1 and holds row child2.
    struct Node
    {
        std::int32_t child1;
        std::int32_t child2;
        std::int32_t feature;
        float value;
    };
    struct Scratch;

    void buildTree(std::vector<std::int32_t>& order);
    int selectDivision(const std::vector<double>& variance);
    void searchOne(const unsigned char* query, int k, int checks, Scratch& s, std::int32_t* rows,
                   float* distances) const;

    int trees;
    const unsigned char* data = nullptr;
    std::size_t rowCount = 0;
    std::size_t length = 0;
    std::size_t stride = 0;
    std::vector<Node> nodes;
    std::vector<std::int32_t> roots;
    std::mt19937 generator;
    mutable std::uint64_t comparisons = 0;
};
