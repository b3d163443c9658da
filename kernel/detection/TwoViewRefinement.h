#pragma once
// Least-squares polish of an essential matrix over the matches it already explains.

class ZMatrix;

// Fits the nine entries of E (one free parameter block, row-major) so as to minimise the sum of
// squares of epipolarError over the ray pairs (rows of X1 and X2, n x 3 unit rays) whose error
// under the incoming E is strictly below the threshold; no robust loss. E is updated in place
// and returned; with no such pair it comes back unchanged. The solver runs silently on the
// calling thread and writes nothing to disk. The caller projects the result onto the essential
// matrices.
ZMatrix& refineTwoViewCeres(ZMatrix& E, const ZMatrix& X1, const ZMatrix& X2, double threshold);
