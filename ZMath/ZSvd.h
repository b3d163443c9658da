#pragma once

class ZMatrix;

// Golub-Reinsch singular value decomposition over one-based arrays: Householder reduction to
// upper bidiagonal form, accumulation of the reflections, then implicit-shift QR sweeps.
//
// a[1..m][1..n] holds A on entry and the left factor U on return, w[1..n] receives the singular
// values and v[1..n][1..n] the right factor V itself (not its transpose), so that
// A = U * diag(w) * V^T. Requires m >= n. The singular values come out in the order the
// diagonalisation leaves them, not sorted. Each value gets at most 30 QR sweeps; the result is
// false when some value was still not converged after its 30th sweep. The outputs are then
// kept as that sweep left them (that singular value may be negative).
// The superdiagonal work vector is the only allocation; std::bad_alloc when it fails.
bool svdDecompose(double** a, int m, int n, double* w, double** v);
bool svdDecompose(float** a, int m, int n, float* w, float** v);

// Reorders the first min(rows(W), cols(W)) diagonal entries of W by decreasing value and moves
// the matching columns of U and V along; later columns and the off-diagonal entries of W stay
// as they are. Equal values keep no defined order.
void sortSingularValues(ZMatrix& U, ZMatrix& W, ZMatrix& V);
