/*
 * Hands out heap vectors and matrices whose valid indices run over a range the caller chooses. The
 * returned pointers are shifted down by the low index, and the release routines add it back before
 * calling free, so a release must be given the low bounds used at allocation. The public
 * allocators are typed wrappers around shared templates. A failed allocation is reported and
 * thrown, whereas numerical_error ends the process.
 */
#include "ZOneBasedArray.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void allocationFailure(const char* message)
{
    // The process goes on: the caller gets the exception, the message still reaches stderr.
    std::fputs("Numerical Recipes run-time error...\n", stderr);
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    throw std::bad_alloc();
}

// Element count of [low, high], formed in 64 bits so that wide ranges do not wrap.
inline std::size_t countOf(int low, int high)
{
    // Both ends count: [1, 3] gives 3, and [1, 0] gives 0.
    const std::int64_t n = std::int64_t(high) - std::int64_t(low) + 1;
    return n > 0 ? std::size_t(n) : 0;
}

template <typename T>
T* allocVector(int nl, int nh, const char* message)
{
    const std::size_t n = countOf(nl, nh);
    // Checked before multiplying, since a wrapped byte count would yield a block that is too
    // small.
    if (n > SIZE_MAX / sizeof(T))
        allocationFailure(message);
    T* block = static_cast<T*>(std::malloc(n * sizeof(T)));
    if (!block)
        allocationFailure(message);
    // With nl = 1 and nh = 3, v[1] is the first element of the block and v[3] the last. The
    // elements are left uninitialised.
    return block - nl;
}

template <typename T>
T** allocMatrix(int nrl, int nrh, int ncl, int nch, const char* message1, const char* message2)
{
    T** m = allocVector<T*>(nrl, nrh, message1);
    // Declared outside the try so that the handler knows how far the loop came: if row i fails,
    // rows nrl to i - 1 exist and must be freed.
    int i = nrl;
    try {
        for (; i <= nrh; ++i)
            m[i] = allocVector<T>(ncl, nch, message2);
    } catch (...) {
        // The caller gets an exception, not a half-built matrix: give back what was taken.
        for (int k = i - 1; k >= nrl; --k)
            std::free(m[k] + ncl);
        std::free(m + nrl);
        throw;
    }
    return m;
}

template <typename T>
void releaseVector(T* v, int nl)
{
    std::free(v + nl);
}

template <typename T>
void releaseMatrix(T** m, int nrl, int nrh, int ncl)
{
    // Every row is a block of its own, so nrh must match the allocation too, or rows would be left
    // unfreed.
    for (int i = nrh; i >= nrl; --i)
        std::free(m[i] + ncl);
    std::free(m + nrl);
}

} // namespace

float* vector(int nl, int nh)
{
    return allocVector<float>(nl, nh, "allocation failure in vector()");
}

int* ivector(int nl, int nh)
{
    return allocVector<int>(nl, nh, "allocation failure in ivector()");
}

double* dvector(int nl, int nh)
{
    return allocVector<double>(nl, nh, "allocation failure in dvector()");
}

float** matrix(int nrl, int nrh, int ncl, int nch)
{
    return allocMatrix<float>(nrl, nrh, ncl, nch, "allocation failure 1 in matrix()",
                              "allocation failure 2 in matrix()");
}

double** dmatrix(int nrl, int nrh, int ncl, int nch)
{
    return allocMatrix<double>(nrl, nrh, ncl, nch, "allocation failure 1 in dmatrix()",
                               "allocation failure 2 in dmatrix()");
}

int** imatrix(int nrl, int nrh, int ncl, int nch)
{
    return allocMatrix<int>(nrl, nrh, ncl, nch, "allocation failure 1 in imatrix()",
                            "allocation failure 2 in imatrix()");
}

float** submatrix(float** a, int oldrl, int oldrh, int oldcl, int /*oldch*/, int newrl, int newcl)
{
    float** m = allocVector<float*>(0, oldrh - oldrl, "allocation failure in submatrix()");
    // The shift makes the new column index land on the old one. With oldrl = 2, oldcl = 3 and
    // newrl = newcl = 1, the first row pointer is a[2] + 2, so element (1, 1) is a[2][3]. The view
    // shares a's elements and must not be used after a is released.
    for (int k = 0; k <= oldrh - oldrl; ++k)
        m[k] = a[oldrl + k] + (oldcl - newcl);
    return m - newrl;
}

float** convert_matrix(float* a, int nrl, int nrh, int ncl, int nch)
{
    // Widened before the arithmetic so that k * ncol is not formed in int. With nrl = ncl = 1 and
    // nch = 4, row 2 points at a + 3 and its element (2, 1) is a[4].
    const std::ptrdiff_t ncol = std::ptrdiff_t(nch) - ncl + 1;
    float** m = allocVector<float*>(0, nrh - nrl, "allocation failure in convert_matrix()");
    for (int k = 0; k <= nrh - nrl; ++k)
        m[k] = a + k * ncol - ncl;
    return m - nrl;
}

void release_vector(float* v, int nl, int /*nh*/)
{
    releaseVector(v, nl);
}

void release_ivector(int* v, int nl, int /*nh*/)
{
    releaseVector(v, nl);
}

void release_dvector(double* v, int nl, int /*nh*/)
{
    releaseVector(v, nl);
}

void release_matrix(float** m, int nrl, int nrh, int ncl, int /*nch*/)
{
    releaseMatrix(m, nrl, nrh, ncl);
}

void release_dmatrix(double** m, int nrl, int nrh, int ncl, int /*nch*/)
{
    releaseMatrix(m, nrl, nrh, ncl);
}

void release_imatrix(int** m, int nrl, int nrh, int ncl, int /*nch*/)
{
    releaseMatrix(m, nrl, nrh, ncl);
}

void release_submatrix(float** b, int nrl, int /*nrh*/, int /*ncl*/, int /*nch*/)
{
    // nrl is the view's own low row, the newrl given to submatrix, not the oldrl of the source
    // matrix.
    std::free(b + nrl);
}

void release_convert_matrix(float** b, int nrl, int /*nrh*/, int /*ncl*/, int /*nch*/)
{
    std::free(b + nrl);
}

void numerical_error(const char* message)
{
    std::fputs("Numerical Recipes run-time error...\n", stderr);
    std::fprintf(stderr, "%s\n", message);
    std::fputs("...now exiting to system...\n", stderr);
    std::fflush(stderr);
    // exit runs the atexit handlers and static destructors but does not unwind the stack, so
    // destructors of the callers' locals are skipped.
    std::exit(1);
}
