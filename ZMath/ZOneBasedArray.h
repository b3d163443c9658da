#pragma once

// Vectors and matrices addressed by an arbitrary index range, in practice starting at 1.
//
// A vector over [nl, nh] is a pointer v through which v[nl] ... v[nh] reach exactly the
// nh - nl + 1 elements of one block from the C allocator. A matrix over rows [nrl, nrh] and
// columns [ncl, nch] is a vector of row pointers, each row a vector over [ncl, nch] in its own
// block. Views (submatrix, convert_matrix) own only their row pointers.
//
// A failed allocation writes the allocator's message to standard error and throws
// std::bad_alloc. Bounds are not validated: nh < nl - 1 and the like are the caller's error.
// Each routine is safe on any thread to the extent the C allocator is.

float* vector(int nl, int nh);
int* ivector(int nl, int nh);
double* dvector(int nl, int nh);

float** matrix(int nrl, int nrh, int ncl, int nch);
double** dmatrix(int nrl, int nrh, int ncl, int nch);
int** imatrix(int nrl, int nrh, int ncl, int nch);

// View of rows [oldrl, oldrh] and the columns from oldcl on of a, re-indexed so that element
// (newrl + k, newcl + j) is a[oldrl + k][oldcl + j]. oldch is not used.
float** submatrix(float** a, int oldrl, int oldrh, int oldcl, int oldch, int newrl, int newcl);

// Matrix view of a contiguous row-major array whose first element is a:
// element (nrl + k, ncl + j) is a[k * (nch - ncl + 1) + j].
float** convert_matrix(float* a, int nrl, int nrh, int ncl, int nch);

void release_vector(float* v, int nl, int nh);
void release_ivector(int* v, int nl, int nh);
void release_dvector(double* v, int nl, int nh);

// Rows are released from nrh down to nrl, then the row-pointer block.
void release_matrix(float** m, int nrl, int nrh, int ncl, int nch);
void release_dmatrix(double** m, int nrl, int nrh, int ncl, int nch);
void release_imatrix(int** m, int nrl, int nrh, int ncl, int nch);

// The views release only their row-pointer block; the rows belong to someone else.
void release_submatrix(float** b, int nrl, int nrh, int ncl, int nch);
void release_convert_matrix(float** b, int nrl, int nrh, int ncl, int nch);

// Writes "Numerical Recipes run-time error...", the message and "...now exiting to system..."
// to standard error, each on its own line, and ends the process with exit status 1.
[[noreturn]] void numerical_error(const char* message);
