#ifndef ZLAPACKDRIVERS_H
#define ZLAPACKDRIVERS_H

// Drivers for dense problems held in plain row-major arrays of doubles: element (i, j) of an
// r x c matrix is at index i * c + j. The caller owns every array; each driver copies its
// inputs into column-major work arrays for LAPACK and frees them before returning. Output
// arrays must not overlap the inputs.
//
// The drivers report problems on standard output (the texts below) and return false; callers
// must not use the outputs of a failed call as a solution.

// Minimum-norm least-squares solution of A * X = B (A m x n, B m x nrhs, X n x nrhs) by
// complete orthogonal factorisation (dgelsy, every column free to pivot, RCOND -1).
// m < n: prints "Error: driver now only works when m >= n", leaves X untouched, returns false.
// A LAPACK failure prints "Error [INFO] in call to dgelsy", still writes X, returns false.
bool solveLeastSquares(const double *A, const double *B, double *X, int m, int n, int nrhs);

// Solution of the square system A * x = b (A n x n) by LU with partial pivoting (dgesv).
// A LAPACK failure (e.g. an exactly singular A) prints "Error [INFO] in call to dgesv" and
// returns false; x then receives whatever LAPACK left in the right-hand side. A numerically
// singular A (reciprocal condition number of the LU factors below n x machine epsilon) also
// returns false, silently, with x written the same way.
bool solveLinear(int n, const double *A, const double *b, double *x);

// Full singular value decomposition A = U * diag(S) * VT of the m x n matrix A: U m x m,
// S min(m, n) values in decreasing order, VT n x n, all row-major. Prints nothing; the result
// is true when LAPACK reports success.
bool svdRowMajor(int m, int n, const double *A, double *U, double *S, double *VT);

// Closest rank-2 matrix R = U * diag(s0, s1, 0) * VT of the 3 x 3 matrix A; U and VT receive the
// decomposition's factors. R is formed even when the decomposition failed; the result is the
// decomposition's success flag.
bool closestRank2(const double *A, double *R, double *U, double *VT);

// R = A * B (A Am x An, B Bm x Bn, R Am x Bn). When An != Bm, prints
// "[matrix_product] Error: the number of columns of A and the number of rows of B must be equal",
// leaves R untouched and returns false. R must not be an operand.
bool matrix_product(int Am, int An, int Bm, int Bn, const double *A, const double *B, double *R);

// dst[i + j * rows] = src[i * cols + j]: a row-major rows x cols array to column-major, or a
// column-major array of cols x rows to row-major.
void transposeCopy(int rows, int cols, const double *src, double *dst);

#endif // ZLAPACKDRIVERS_H
