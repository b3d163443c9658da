/*
 * Works on sparse matrices in compressed rows with one-based indices, first through stateless
 * kernels and then through a direct solver built on CHOLMOD and UMFPACK. Products and sums take
 * two passes: the pattern call fills the row starts and returns the entry count, and the values
 * call then fills arrays of that size. The solver runs analyse, factorise and solve in that order,
 * sharing one status that blocks later steps after a failure. A symmetric matrix starts with
 * Cholesky and may switch to a pivoting LU, while a general one goes straight to LU. Solutions are
 * measured by their backward error before success is reported.
 */
#include "ZLinalgSparse.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include <cblas.h>
#include <cholmod.h>
#include <umfpack.h>

#include <mutex>

namespace zlinalg {

// ---- Kernels ---------------------------------------------------------------------------

namespace {

// Row starts from per-row counts held in rowStarts[1..rows]; returns the entry count.
int prefixRowStarts(int rows, int *rowStarts)
{
    // Summed in 64 bits so the limit is tested before the value is narrowed to int. Counts 2, 0, 3
    // in slots 1 to 3 become the starts 1, 3, 3, 6, and the result is 5.
    long long position = 1;
    rowStarts[0] = 1;
    for (int i = 0; i < rows; ++i) {
        position += rowStarts[i + 1];
        if (position > INT_MAX)
            throw std::length_error("sparse matrix with more than 2^31 - 1 entries");
        rowStarts[i + 1] = int(position);
    }
    return int(position - 1);
}

} // namespace

// A counting sort by column: count the entries per column, turn the counts into row starts, then
// place the entries. Rows of a are visited in ascending order, so the column indices within a
// result row come out ascending too. The output arrays must not be those of a, which is still read
// while they are written.
void csrTranspose(const CsrView &a, double *values, int *columns, int *rowStarts)
{
    const int n = a.cols;
    std::fill(rowStarts, rowStarts + n + 1, 0);
    const int count = a.entryCount();
    for (int p = 0; p < count; ++p)
        ++rowStarts[a.columns[p]];          // one-based column c counts into slot c
    // Slot c holds the count of one-based column c, which is where the prefix sum expects the
    // count of result row c - 1.
    prefixRowStarts(n, rowStarts);
    // A separate set of write cursors, because the row starts themselves are part of the result
    // and must not move.
    std::vector<int> next(rowStarts, rowStarts + n);
    for (int i = 0; i < a.rows; ++i) {
        for (int p = a.rowStarts[i] - 1, end = a.rowStarts[i + 1] - 1; p < end; ++p) {
            // Takes the one-based cursor, advances it, and converts to a zero-based slot: a cursor
            // of 3 gives q = 2 and is left at 4.
            const int q = next[a.columns[p] - 1]++ - 1;
            values[q] = a.values[p];
            columns[q] = i + 1;
        }
    }
}

// Row i of the product has the union of the columns found in those rows of b that row i of a
// refers to; this pass only counts them. The columns of a index the rows of b without a check, so
// a.cols must match b.rows.
int csrMultiplyPattern(const CsrView &a, const CsrView &b, int *cRowStarts)
{
    // Holds the last row in which a column was seen. Row numbers never repeat, so it needs no
    // clearing between rows, and -1 matches no row.
    std::vector<int> marker(std::size_t(std::max(b.cols, 0)), -1);
    cRowStarts[0] = 1;
    for (int i = 0; i < a.rows; ++i) {
        int count = 0;
        for (int p = a.rowStarts[i] - 1, pend = a.rowStarts[i + 1] - 1; p < pend; ++p) {
            const int r = a.columns[p] - 1;
            for (int q = b.rowStarts[r] - 1, qend = b.rowStarts[r + 1] - 1; q < qend; ++q) {
                const int j = b.columns[q] - 1;
                if (marker[j] != i) {
                    marker[j] = i;
                    ++count;
                }
            }
        }
        // Stored as a plain count one slot ahead; the prefix sum at the end turns the counts into
        // row starts.
        cRowStarts[i + 1] = count;
    }
    return prefixRowStarts(a.rows, cRowStarts);
}

// The second pass of the product. The row starts must come from csrMultiplyPattern for the same a
// and b, because rows are written without a bounds check. Entries that cancel to zero are kept, so
// the count from the first pass still holds.
void csrMultiplyValues(const CsrView &a, const CsrView &b, const int *cRowStarts,
                       double *cValues, int *cColumns)
{
    const int k = std::max(b.cols, 0);
    std::vector<int> marker(std::size_t(k), -1);
    std::vector<double> accumulator(std::size_t(k), 0.0);
    for (int i = 0; i < a.rows; ++i) {
        const int base = cRowStarts[i] - 1;
        int *rowColumns = cColumns + base;
        int count = 0;
        for (int p = a.rowStarts[i] - 1, pend = a.rowStarts[i + 1] - 1; p < pend; ++p) {
            const int r = a.columns[p] - 1;
            const double av = a.values[p];
            for (int q = b.rowStarts[r] - 1, qend = b.rowStarts[r + 1] - 1; q < qend; ++q) {
                const int j = b.columns[q] - 1;
                const double product = av * b.values[q];
                if (marker[j] != i) {
                    marker[j] = i;
                    // The column is kept zero-based for now, in order of discovery; sorting and
                    // the shift to one-based follow once the row is complete.
                    rowColumns[count++] = j;
                    // Assigns instead of adding, which discards the sum an earlier row left in
                    // this slot. That is why the accumulator is never cleared.
                    accumulator[j] = product;
                } else {
                    accumulator[j] += product;
                }
            }
        }
        // Both branches leave the columns ascending, as the merge in the addition kernels and the
        // binary search for a diagonal need them. With 1600 columns a row of more than 100 entries
        // is scanned; with fewer than 16 columns any non-empty row is.
        if (count > k / 16) {
            // Dense enough that a scan of the marker beats sorting.
            int n = 0;
            // Overwriting the unsorted list is fine, since the marker alone still knows which
            // columns belong to the row. The scan ends as soon as the last of them is found.
            for (int j = 0; j < k && n < count; ++j)
                if (marker[j] == i)
                    rowColumns[n++] = j;
        } else {
            std::sort(rowColumns, rowColumns + count);
        }
        double *rowValues = cValues + base;
        for (int n = 0; n < count; ++n) {
            const int j = rowColumns[n];
            // Values are gathered only now, in the final column order, so the sort had to move
            // nothing but indices.
            rowValues[n] = accumulator[j];
            rowColumns[n] = j + 1;
        }
    }
}

// Counts the union of two ascending column lists by merging them. Both matrices need the same
// number of rows and strictly ascending columns, or equal columns would be missed and counted
// twice.
int csrAddPattern(const CsrView &a, const CsrView &b, int *cRowStarts)
{
    cRowStarts[0] = 1;
    for (int i = 0; i < a.rows; ++i) {
        int p = a.rowStarts[i] - 1;
        const int pend = a.rowStarts[i + 1] - 1;
        int q = b.rowStarts[i] - 1;
        const int qend = b.rowStarts[i + 1] - 1;
        int count = 0;
        while (p < pend && q < qend) {
            const int ca = a.columns[p];
            const int cb = b.columns[q];
            // Equal columns advance both sides but count once. Columns 1, 3 against 2, 3 take
            // three steps: 1, then 2, then the shared 3.
            p += ca <= cb;
            q += cb <= ca;
            ++count;
        }
        // At most one of the two remainders is non-zero here, and its entries have no partner
        // left.
        cRowStarts[i + 1] = count + (pend - p) + (qend - q);
    }
    return prefixRowStarts(a.rows, cRowStarts);
}

// Computes a + beta * b with the same merge as csrAddPattern, whose row starts it needs. Entries
// are stored even when the sum is zero or beta is 0, otherwise the rows would fall short of the
// counted starts.
void csrAddValues(const CsrView &a, double beta, const CsrView &b, const int *cRowStarts,
                  double *cValues, int *cColumns)
{
    for (int i = 0; i < a.rows; ++i) {
        int p = a.rowStarts[i] - 1;
        const int pend = a.rowStarts[i + 1] - 1;
        int q = b.rowStarts[i] - 1;
        const int qend = b.rowStarts[i + 1] - 1;
        int o = cRowStarts[i] - 1;
        while (p < pend || q < qend) {
            // An exhausted side reports INT_MAX and so loses the comparison to a real column. The
            // loop condition guarantees that at least one side is real.
            const int ca = p < pend ? a.columns[p] : INT_MAX;
            const int cb = q < qend ? b.columns[q] : INT_MAX;
            if (ca == cb) {
                cValues[o] = a.values[p++] + beta * b.values[q++];
                cColumns[o++] = ca;
            } else if (ca < cb) {
                cValues[o] = a.values[p++];
                cColumns[o++] = ca;
            } else {
                cValues[o] = beta * b.values[q++];
                cColumns[o++] = cb;
            }
        }
    }
}

// Zeros on the diagonal are stored as explicit entries, so the result has exactly n of them. The
// row starts need n + 1 slots; n = 0 yields the single start 1.
void csrFromDiagonal(int n, const double *diagonal, double *values, int *columns,
                     int *rowStarts)
{
    for (int i = 0; i < n; ++i) {
        values[i] = diagonal[i];
        columns[i] = i + 1;
        rowStarts[i] = i + 1;
    }
    rowStarts[n] = n + 1;
}

// Computes y = alpha * op(A) * x + beta * y. For the transpose, x has a.rows entries and y has
// a.cols. The vectors must not overlap, because y is written while x is still being read.
void csrMultiplyVector(bool transpose, const CsrView &a, double alpha, const double *x,
                       double beta, double *y)
{
    if (!transpose) {
        for (int i = 0; i < a.rows; ++i) {
            double sum = 0.0;
            for (int p = a.rowStarts[i] - 1, end = a.rowStarts[i + 1] - 1; p < end; ++p)
                sum += a.values[p] * x[a.columns[p] - 1];
            // With beta 0 the old y is not read at all; multiplying by 0 would carry a NaN from an
            // uninitialised y into the result.
            y[i] = beta == 0.0 ? alpha * sum : alpha * sum + beta * y[i];
        }
        return;
    }
    // The transposed product scatters each row of A over many entries of y, so y has to be scaled
    // in full beforehand.
    if (beta == 0.0)
        std::fill(y, y + a.cols, 0.0);
    else if (beta != 1.0)
        for (int j = 0; j < a.cols; ++j)
            y[j] *= beta;
    for (int i = 0; i < a.rows; ++i) {
        const double t = alpha * x[i];
        for (int p = a.rowStarts[i] - 1, end = a.rowStarts[i + 1] - 1; p < end; ++p)
            y[a.columns[p] - 1] += a.values[p] * t;
    }
}

namespace {

// Finds the diagonal by binary search, which relies on ascending columns. A diagonal that is not
// stored reads as 0.0.
double diagonalOf(const CsrView &a, int i)
{
    const int *begin = a.columns + (a.rowStarts[i] - 1);
    const int *end = a.columns + (a.rowStarts[i + 1] - 1);
    const int *it = std::lower_bound(begin, end, i + 1);
    return (it != end && *it == i + 1) ? a.values[it - a.columns] : 0.0;
}

} // namespace

// Solves with one triangle of a and skips entries on the other side, so a full matrix may be
// passed. In the direct case x[i] is read before y[i] is written and only finished entries of y
// are used, so y may be x.
void csrSolveTriangular(bool upper, bool transpose, bool unitDiagonal, const CsrView &a,
                        const double *x, double *y)
{
    const int n = a.rows;
    if (!transpose) {
        // Row-oriented substitution: backward for the upper triangle, forward for the lower.
        for (int step = 0; step < n; ++step) {
            const int i = upper ? n - 1 - step : step;
            double sum = x[i];
            // Stays 0.0 if the row stores no diagonal; the division then gives an infinity or NaN
            // and not an error code. With a unit diagonal a stored value is ignored.
            double diagonal = 0.0;
            for (int p = a.rowStarts[i] - 1, end = a.rowStarts[i + 1] - 1; p < end; ++p) {
                const int j = a.columns[p] - 1;
                if (j == i)
                    diagonal = a.values[p];
                else if (upper ? j > i : j < i)
                    sum -= a.values[p] * y[j];
            }
            y[i] = unitDiagonal ? sum : sum / diagonal;
        }
        return;
    }
    // Column-oriented substitution with the transpose: forward for the upper triangle
    // (its transpose is lower), backward for the lower one.
    std::memmove(y, x, sizeof(double) * std::size_t(std::max(n, 0)));
    // Row i of A is column i of the transpose, so once y[i] is final its share is taken out of the
    // unknowns still open. For the upper matrix with rows (2, 1) and (0, 4) and x = (2, 5): y[0] =
    // 2 / 2 = 1, then y[1] = (5 - 1 * 1) / 4 = 1.
    for (int step = 0; step < n; ++step) {
        const int i = upper ? step : n - 1 - step;
        if (!unitDiagonal)
            y[i] /= diagonalOf(a, i);
        const double yi = y[i];
        for (int p = a.rowStarts[i] - 1, end = a.rowStarts[i + 1] - 1; p < end; ++p) {
            const int j = a.columns[p] - 1;
            if (upper ? j > i : j < i)
                y[j] -= a.values[p] * yi;
        }
    }
}

// ---- Direct solver ---------------------------------------------------------------------

namespace {

// Translates a CHOLMOD status into the solver's codes. Statuses without a direct counterpart
// become the caller's fallback, because their meaning depends on the phase: analysis passes the
// reordering code, factorisation and solve the internal error.
int choleskyStatusCode(int status, int otherwise)
{
    switch (status) {
    case CHOLMOD_OUT_OF_MEMORY: return SparseSolverOutOfMemory;
    case CHOLMOD_TOO_LARGE: return SparseSolverIntegerOverflow;
    case CHOLMOD_INVALID: return SparseSolverInputInconsistent;
    default: return otherwise;
    }
}

// The UMFPACK counterpart of choleskyStatusCode, again with a fallback per phase. Unlike that one
// it maps success itself, so its result can be stored as the solver status directly.
int luStatusCode(int status, int otherwise)
{
    switch (status) {
    case UMFPACK_OK: return SparseSolverOk;
    case UMFPACK_WARNING_singular_matrix: return SparseSolverNumericalProblem;
    // These warnings concern only the determinant, which the solver does not use; the factors
    // themselves are valid.
    case UMFPACK_WARNING_determinant_underflow:
    case UMFPACK_WARNING_determinant_overflow: return SparseSolverOk;
    case UMFPACK_ERROR_out_of_memory: return SparseSolverOutOfMemory;
    case UMFPACK_ERROR_n_nonpositive:
    case UMFPACK_ERROR_invalid_matrix:
    case UMFPACK_ERROR_argument_missing: return SparseSolverInputInconsistent;
    default: return otherwise;
    }
}

// Below this many floating-point operations a factorisation is made of many small dense
// blocks, and BLAS threads cost more in start-up and contention than they give back (on a
// busy machine, by orders of magnitude).
constexpr double kThreadedBlasFlops = 5e10;

// Runs BLAS single-threaded while at least one guard is alive. OpenBLAS has only a process-wide
// thread count, so the guard is kept as narrow as that allows: it covers one factorisation or
// solve call, guards of solvers on several threads nest through one counter under a lock, and
// the count in force before the first guard is put back when the last one ends. BLAS calls made
// meanwhile on other threads also run on one thread: slower, but OpenBLAS reads the count once
// per call, so no call in flight is disturbed. Nothing else in the program sets the count; code
// that did would have its setting replaced when the last guard ends.
class SingleThreadedBlas
{
public:
    // An inactive guard takes no lock and leaves the thread count alone, so a large factorisation
    // keeps its threads unless another guard is alive.
    explicit SingleThreadedBlas(bool active) : m_active(active)
    {
        if (!m_active)
            return;
        std::lock_guard<std::mutex> lock(mutex());
        // Only the first guard saves the count, since a nested one would save the 1 already in
        // force. With 8 threads, the first guard saves 8 and sets 1, a second only raises the
        // depth to 2, and whichever ends last puts 8 back.
        if (depth()++ == 0) {
            saved() = openblas_get_num_threads();
            if (saved() != 1)
                openblas_set_num_threads(1);
        }
    }
    ~SingleThreadedBlas()
    {
        if (!m_active)
            return;
        std::lock_guard<std::mutex> lock(mutex());
        if (--depth() == 0 && saved() != 1)
            openblas_set_num_threads(saved());
    }
    // A copied guard would lower the depth twice for a single raise, and the count would be
    // restored while another guard still needs it.
    SingleThreadedBlas(const SingleThreadedBlas &) = delete;
    SingleThreadedBlas &operator=(const SingleThreadedBlas &) = delete;

private:
    // The lock for the two counters below, which are read and changed only while it is held. A
    // function-local static is initialised on first use, even when several threads arrive
    // together.
    static std::mutex &mutex() { static std::mutex m; return m; }
    static int &depth() { static int d = 0; return d; }
    static int &saved() { static int s = 1; return s; }
    bool m_active;
};

double maxAbs(const std::vector<double> &v)
{
    double m = 0.0;
    for (double e : v)
        m = std::max(m, std::fabs(e));
    return m;
}

// A factor is trusted while its reciprocal condition estimate is at least this: below it the
// matrix is singular to working precision, and what a solve returns is no solution.
double trustedConditioning(int n)
{
    // Grows with the size, as rounding errors add up: for n = 1000 the limit is about 2.2e-13.
    return double(std::max(n, 1)) * DBL_EPSILON;
}

// Largest normwise relative backward error ||b - A x|| / (||A|| ||x|| + ||b||) (infinity norms)
// accepted from a solve after refinement; a correct factor gives a few rounding units.
constexpr double kBackwardErrorLimit = 1e-8;

} // namespace

// Holds the whole state behind the public class, including the objects owned by CHOLMOD and
// UMFPACK. It has no destructor that frees them; freeAll does, and it must run before an Impl is
// deleted.
struct SparseDirectSolver::Impl
{
    // Says which factorisation the state belongs to. None means nothing has been analysed;
    // LuOfTranspose is the general case, and LuOfSymmetric is reached only from a Cholesky
    // factorisation that was given up.
    enum class Method { None, Cholesky, LuOfTranspose, LuOfSymmetric };

    explicit Impl(SparseMatrixKind k) : kind(k) {}

    SparseMatrixKind kind;
    int status = SparseSolverOk;
    int n = 0;
    // The caller's array, not a copy. Factorisation and the residual of a solve read it, so it
    // must outlive the last solve.
    const double *values = nullptr;
    const int *rowStarts = nullptr;

    // Zero-based copies of the caller's index arrays.
    std::vector<int> starts0;
    std::vector<int> columns0;

    Method method = Method::None;

    // Cholesky (symmetric case).
    bool cholmodStarted = false;
    // Carries settings, status and workspace for the CHOLMOD calls; it is valid only between
    // cholmod_start and cholmod_finish, which cholmodStarted tracks.
    cholmod_common common;
    cholmod_sparse lowerView;   // the CSR upper triangle read as a CSC lower triangle
    cholmod_factor *factor = nullptr;
    cholmod_dense *rhs = nullptr;
    // This vector and the two workspaces after it are allocated by CHOLMOD during the first solve
    // and reused by later ones.
    cholmod_dense *solution = nullptr;
    cholmod_dense *workY = nullptr;
    cholmod_dense *workE = nullptr;

    // LU (general case, and the pivoting fall-back of the symmetric one).
    double control[UMFPACK_CONTROL];
    // Filled by the symbolic step and updated by the numeric one. The flop estimate in it decides
    // about BLAS threads and the condition estimate decides whether the factor is kept.
    double info[UMFPACK_INFO];
    void *symbolic = nullptr;
    void *numeric = nullptr;
    std::vector<int> fullStarts;    // full symmetric matrix for the fall-back
    std::vector<int> fullRows;
    std::vector<double> fullValues;

    void freeAll();
    int validate(int size, const double *v, const int *starts, const int *columns);
    int analyseCholesky();
    int factoriseCholesky();
    int analyseLu(const int *ap, const int *ai, const double *ax);
    int factoriseLu(const int *ap, const int *ai, const double *ax);
    void buildFullSymmetric();
    int solveCholesky(const double *b, double *x, int refinementSteps);
    void symmetricResidual(const double *b, const double *x, std::vector<double> &r) const;
    // b - A x and the infinity norm of A, for the matrix as the caller stored it.
    void residual(const double *b, const double *x, std::vector<double> &r) const;
    double normInf() const;
    // SparseSolverOk when x solves A x = b to a small backward error, else the numerical
    // problem code.
    int judgeSolution(const double *b, const double *x) const;
};

// Uses the caller's values with the zero-based index copies, independent of any factor, so it
// measures the solution against the original matrix.
void SparseDirectSolver::Impl::residual(const double *b, const double *x, std::vector<double> &r) const
{
    if (kind == SparseMatrixKind::SymmetricUpper) {
        symmetricResidual(b, x, r);
        return;
    }
    r.assign(b, b + n);
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int p = starts0[std::size_t(i)], end = starts0[std::size_t(i) + 1]; p < end; ++p)
            sum += values[p] * x[columns0[std::size_t(p)]];
        r[std::size_t(i)] -= sum;
    }
}

// The largest row sum of absolute values. In the symmetric case an entry above the diagonal also
// counts for its mirror row: an upper triangle with 4, 1 in the first row and 3 in the second
// gives the sums 5 and 4, so the norm is 5.
double SparseDirectSolver::Impl::normInf() const
{
    std::vector<double> rowSums(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
        for (int p = starts0[std::size_t(i)], end = starts0[std::size_t(i) + 1]; p < end; ++p) {
            const int j = columns0[std::size_t(p)];
            const double a = std::fabs(values[p]);
            rowSums[std::size_t(i)] += a;
            if (kind == SparseMatrixKind::SymmetricUpper && j > i)
                rowSums[std::size_t(j)] += a;
        }
    }
    return maxAbs(rowSums);
}

int SparseDirectSolver::Impl::judgeSolution(const double *b, const double *x) const
{
    std::vector<double> r;
    residual(b, x, r);
    const std::vector<double> xs(x, x + n);
    const std::vector<double> bs(b, b + n);
    // Makes the test independent of how the system is scaled. With a matrix norm of 5, a largest x
    // of 2 and a largest b of 10 the scale is 20, so a residual up to 2e-7 passes.
    const double scale = normInf() * maxAbs(xs) + maxAbs(bs);
    const double rn = maxAbs(r);
    if (!std::isfinite(scale) || !std::isfinite(rn))
        return SparseSolverNumericalProblem;
    if (scale == 0.0)
        return SparseSolverOk; // b = 0, x = 0
    return rn / scale <= kBackwardErrorLimit ? SparseSolverOk : SparseSolverNumericalProblem;
}

// Returns the state to that of a new solver, apart from kind and status, and copes with one that
// was only partly built. The analysis, release and the destructor all go through here.
void SparseDirectSolver::Impl::freeAll()
{
    if (symbolic)
        umfpack_di_free_symbolic(&symbolic);
    if (numeric)
        umfpack_di_free_numeric(&numeric);
    // The CHOLMOD objects are freed through common, so they have to go before cholmod_finish ends
    // it.
    if (cholmodStarted) {
        cholmod_free_factor(&factor, &common);
        cholmod_free_dense(&rhs, &common);
        cholmod_free_dense(&solution, &common);
        cholmod_free_dense(&workY, &common);
        cholmod_free_dense(&workE, &common);
        cholmod_finish(&common);
        cholmodStarted = false;
    }
    symbolic = numeric = nullptr;
    factor = nullptr;
    rhs = solution = workY = workE = nullptr;
    starts0 = {};
    columns0 = {};
    fullStarts = {};
    fullRows = {};
    fullValues = {};
    method = Method::None;
    n = 0;
    values = nullptr;
    rowStarts = nullptr;
}

// Checks the one-based input before any of it is converted: the first start is 1, starts do not
// decrease, and columns ascend strictly within 1 to size.
int SparseDirectSolver::Impl::validate(int size, const double *v, const int *starts,
                                       const int *columns)
{
    if (size < 1 || !starts || starts[0] != 1 || starts[size] < 1)
        return SparseSolverInputInconsistent;
    if (starts[size] > 1 && (!v || !columns))
        return SparseSolverInputInconsistent;
    for (int i = 0; i < size; ++i) {
        if (starts[i + 1] < starts[i])
            return SparseSolverInputInconsistent;
        // Starting from 0 lets one comparison reject columns below 1, unsorted columns and
        // duplicates: 1, 3, 3 fails at the second 3.
        int previous = 0;
        for (int p = starts[i] - 1, end = starts[i + 1] - 1; p < end; ++p) {
            const int c = columns[p];
            if (c <= previous || c > size)
                return SparseSolverInputInconsistent;
            previous = c;
        }
    }
    return SparseSolverOk;
}

// Sets up CHOLMOD, describes the matrix to it without copying, and computes ordering and symbolic
// factor. The numbers are used later, in factoriseCholesky.
int SparseDirectSolver::Impl::analyseCholesky()
{
    cholmod_start(&common);
    cholmodStarted = true;
    // Together with the null handler below this keeps CHOLMOD silent, so failures are reported
    // only through return values and common.status.
    common.print = 0;
    common.error_handler = nullptr;
    // Stops at the first pivot that is not positive, since a broken-down factor is thrown away in
    // favour of LU anyway.
    common.quick_return_if_not_posdef = 1;

    std::memset(&lowerView, 0, sizeof lowerView);
    lowerView.nrow = std::size_t(n);
    lowerView.ncol = std::size_t(n);
    lowerView.nzmax = std::size_t(std::max(starts0[std::size_t(n)], 1));
    // The view borrows these vectors, so they must not be resized or cleared while the
    // factorisation still needs the view.
    lowerView.p = starts0.data();
    lowerView.i = columns0.data();
    lowerView.x = const_cast<double *>(values);
    // Tells CHOLMOD that only the lower triangle is stored. An entry in row i and column j > i of
    // the caller's rows reads here as column i, row j, which lies below the diagonal.
    lowerView.stype = -1;
    lowerView.itype = CHOLMOD_INT;
    lowerView.xtype = CHOLMOD_REAL;
    lowerView.dtype = CHOLMOD_DOUBLE;
    lowerView.sorted = 1;
    lowerView.packed = 1;

    factor = cholmod_analyze(&lowerView, &common);
    if (!factor)
        return choleskyStatusCode(common.status, SparseSolverReorderingProblem);
    method = Method::Cholesky;
    return SparseSolverOk;
}

// Tries the Cholesky factor first and switches to LU on a breakdown or a poor condition estimate.
// Genuine errors, such as lack of memory, are returned at once without trying LU.
int SparseDirectSolver::Impl::factoriseCholesky()
{
    int ok;
    {
        // The flop count was left in common by the analysis. The extra braces end the guard right
        // after the factorisation.
        SingleThreadedBlas blas(common.fl < kThreadedBlasFlops);
        ok = cholmod_factorize(&lowerView, factor, &common);
    }
    // Negative statuses are errors. Warnings are positive, among them the one for a matrix that is
    // not positive definite, and those go on to the checks below.
    if (!ok || common.status < CHOLMOD_OK)
        return choleskyStatusCode(common.status, SparseSolverInternalError);
    // The factor's minor equals n only if no column failed; otherwise it names the column where
    // the factorisation broke down.
    if (common.status == CHOLMOD_OK && factor->minor == factor->n) {
        // A factor without pivoting is only trusted while it is reasonably conditioned.
        const double rcond = cholmod_rcond(factor, &common);
        if (rcond >= trustedConditioning(n))
            return SparseSolverOk;
    }
    // Breakdown (zero or negative pivot) or a factor too ill-conditioned to trust: factorise
    // the full matrix again with pivoting.
    cholmod_free_factor(&factor, &common);
    buildFullSymmetric();
    // Set before the LU steps run, so usedPivotingFallback reports the switch even if one of them
    // fails.
    method = Method::LuOfSymmetric;
    int code = analyseLu(fullStarts.data(), fullRows.data(), fullValues.data());
    // A general symbolic failure is reported as a numerical problem here, because it was the
    // numbers that led to this path; more specific codes pass unchanged.
    if (code != SparseSolverOk)
        return code == SparseSolverReorderingProblem ? SparseSolverNumericalProblem : code;
    return factoriseLu(fullStarts.data(), fullRows.data(), fullValues.data());
}

// Expands the stored upper triangle to both halves in two passes, counting and then placing. The
// upper triangle with 4, 1 in the first row and 3 in the second becomes starts 0, 2, 4, indices 0,
// 1, 0, 1 and values 4, 1, 1, 3.
void SparseDirectSolver::Impl::buildFullSymmetric()
{
    // Row i of the full matrix: the mirrored strictly upper entries (j, i), j < i, then the
    // upper entries (i, j), j >= i. The result is symmetric, so it reads as CSC as well.
    std::vector<int> lowerCount(static_cast<std::size_t>(n), 0);
    std::vector<int> upperCount(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        for (int p = starts0[std::size_t(i)], end = starts0[std::size_t(i) + 1]; p < end; ++p) {
            const int j = columns0[std::size_t(p)];
            if (j >= i)
                ++upperCount[std::size_t(i)];
            if (j > i)
                ++lowerCount[std::size_t(j)];
        }
    }
    fullStarts.assign(std::size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i)
        fullStarts[std::size_t(i) + 1] =
            fullStarts[std::size_t(i)] + lowerCount[std::size_t(i)] + upperCount[std::size_t(i)];
    const std::size_t total = std::size_t(fullStarts[std::size_t(n)]);
    fullRows.assign(std::max<std::size_t>(total, 1), 0);     // never a null array
    fullValues.assign(std::max<std::size_t>(total, 1), 0.0);
    // Two cursors per row keep the mirrored entries in front of the stored ones. Mirrored entries
    // arrive in ascending i and stored ones in ascending j, so the finished row is sorted, as
    // UMFPACK requires.
    std::vector<int> nextLower(fullStarts.begin(), fullStarts.end() - 1);
    std::vector<int> nextUpper(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        nextUpper[std::size_t(i)] = fullStarts[std::size_t(i)] + lowerCount[std::size_t(i)];
    for (int i = 0; i < n; ++i) {
        for (int p = starts0[std::size_t(i)], end = starts0[std::size_t(i) + 1]; p < end; ++p) {
            const int j = columns0[std::size_t(p)];
            // Entries below the diagonal are left out in the counting pass as well; the two passes
            // must agree or the cursors would run into the next row.
            if (j < i)
                continue;
            const int u = nextUpper[std::size_t(i)]++;
            fullRows[std::size_t(u)] = j;
            fullValues[std::size_t(u)] = values[p];
            if (j > i) {
                const int l = nextLower[std::size_t(j)]++;
                fullRows[std::size_t(l)] = i;
                fullValues[std::size_t(l)] = values[p];
            }
        }
    }
}

// Takes zero-based compressed columns, sets UMFPACK to its defaults without printing, and computes
// the column ordering. The general case passes the transpose of A, the fall-back the full
// symmetric matrix.
int SparseDirectSolver::Impl::analyseLu(const int *ap, const int *ai, const double *ax)
{
    umfpack_di_defaults(control);
    control[UMFPACK_PRL] = 0;
    const int s = umfpack_di_symbolic(n, n, ap, ai, ax, &symbolic, control, info);
    if (s != UMFPACK_OK) {
        // Leaves nothing for freeAll to release after a failure.
        symbolic = nullptr;
        return luStatusCode(s, SparseSolverReorderingProblem);
    }
    return SparseSolverOk;
}

// Needs the symbolic object from analyseLu and the same arrays that were given to it. On success
// numeric holds the factor; on failure it is null, which solve relies on.
int SparseDirectSolver::Impl::factoriseLu(const int *ap, const int *ai, const double *ax)
{
    int s;
    {
        SingleThreadedBlas blas(info[UMFPACK_FLOPS_ESTIMATE] < kThreadedBlasFlops);
        s = umfpack_di_numeric(ap, ai, ax, symbolic, &numeric, control, info);
    }
    // The condition test that follows is written as a negated comparison, so an estimate that is
    // NaN also counts as singular.
    int code = luStatusCode(s, SparseSolverNumericalProblem);
    // Singular to working precision, though no pivot came out exactly zero (a Laplacian with
    // free boundaries, a row repeated up to rounding): the same rule as for the Cholesky factor.
    if (code == SparseSolverOk && !(info[UMFPACK_RCOND] >= trustedConditioning(n)))
        code = SparseSolverNumericalProblem;
    // UMFPACK may return a factor together with its singular-matrix warning, so it has to be freed
    // here although the step failed.
    if (code != SparseSolverOk && numeric)
        umfpack_di_free_numeric(&numeric);
    if (code != SparseSolverOk)
        numeric = nullptr;
    return code;
}

// Uses a stored entry above the diagonal twice, once in its own row and once mirrored. For the
// upper triangle with 4, 1 and 3, b = (6, 7) and x = (1, 2), row 0 subtracts 4 + 2 = 6 and row 1
// subtracts 1 + 6 = 7, which leaves zero.
void SparseDirectSolver::Impl::symmetricResidual(const double *b, const double *x,
                                                  std::vector<double> &r) const
{
    r.assign(b, b + n);
    for (int i = 0; i < n; ++i) {
        const double xi = x[i];
        double sum = 0.0;
        for (int p = starts0[std::size_t(i)], end = starts0[std::size_t(i) + 1]; p < end; ++p) {
            const int j = columns0[std::size_t(p)];
            if (j < i)
                continue;
            sum += values[p] * x[j];
            if (j > i)
                r[std::size_t(j)] -= values[p] * xi;
        }
        r[std::size_t(i)] -= sum;
    }
}

// Solves once and then refines: it solves again for the residual and adds the correction as long
// as the largest residual shrinks. The result goes to x only at the end, so an error return leaves
// x untouched.
int SparseDirectSolver::Impl::solveCholesky(const double *b, double *x, int refinementSteps)
{
    SingleThreadedBlas blas(common.fl < kThreadedBlasFlops);
    // Allocated on the first solve and kept, since the size is fixed until the next analysis.
    if (!rhs) {
        rhs = cholmod_allocate_dense(std::size_t(n), 1, std::size_t(n), CHOLMOD_REAL, &common);
        if (!rhs)
            return choleskyStatusCode(common.status, SparseSolverOutOfMemory);
    }
    double *rhsValues = static_cast<double *>(rhs->x);
    std::memcpy(rhsValues, b, sizeof(double) * std::size_t(n));
    std::vector<double> bCopy(b, b + n);   // x may be b

    // Solves for whatever is in rhs at the moment; the first run uses b, later ones the residual.
    // The result replaces the contents of solution.
    auto runSolve = [&]() -> bool {
        return cholmod_solve2(CHOLMOD_A, factor, rhs, nullptr, &solution, nullptr, &workY,
                              &workE, &common) != 0;
    };
    if (!runSolve())
        return choleskyStatusCode(common.status, SparseSolverInternalError);

    // Copied because the next run overwrites solution with a correction.
    std::vector<double> current(static_cast<double *>(solution->x),
                                static_cast<double *>(solution->x) + n);
    std::vector<double> residual;
    symmetricResidual(bCopy.data(), current.data(), residual);
    double residualNorm = maxAbs(residual);
    std::vector<double> trial(static_cast<std::size_t>(n));
    std::vector<double> trialResidual;
    for (int step = 0; step < refinementSteps && residualNorm > 0.0; ++step) {
        std::memcpy(rhsValues, residual.data(), sizeof(double) * std::size_t(n));
        // A failed correction is no error: the solution found so far is kept.
        if (!runSolve())
            break;
        const double *correction = static_cast<const double *>(solution->x);
        for (int i = 0; i < n; ++i)
            trial[std::size_t(i)] = current[std::size_t(i)] + correction[i];
        symmetricResidual(bCopy.data(), trial.data(), trialResidual);
        const double trialNorm = maxAbs(trialResidual);
        // A step that does not reduce the residual is dropped, because further steps would only
        // move rounding noise around.
        if (!(trialNorm < residualNorm))
            break;
        // Swapping exchanges the buffers without copying; the rejected older vector becomes
        // scratch space for the next trial.
        current.swap(trial);
        residual.swap(trialResidual);
        residualNorm = trialNorm;
    }
    std::memcpy(x, current.data(), sizeof(double) * std::size_t(n));
    return SparseSolverOk;
}

SparseDirectSolver::SparseDirectSolver(SparseMatrixKind kind) : d(new Impl(kind)) {}

// The library objects go first, because deleting Impl alone would not free them.
SparseDirectSolver::~SparseDirectSolver()
{
    d->freeAll();
    delete d;
}

// The status returns to success but the method is None, so factorise and solve report inconsistent
// input until a new analysis.
void SparseDirectSolver::release()
{
    d->freeAll();
    d->status = SparseSolverOk;
}

bool SparseDirectSolver::usedPivotingFallback() const
{
    return d->method == Impl::Method::LuOfSymmetric;
}

// Drops any earlier state first, so a failed analysis leaves no old factor to solve with. Index
// arrays are copied, but the values pointer is only remembered.
int SparseDirectSolver::analyse(int n, const double *values, const int *rowStarts,
                                const int *columns)
{
    d->freeAll();
    d->status = d->validate(n, values, rowStarts, columns);
    if (d->status != SparseSolverOk)
        return d->status;
    // A matrix without entries may come with null values; this gives the libraries a valid
    // address, and being static it outlasts the call.
    static const double noValue = 0.0;
    d->n = n;
    d->values = values ? values : &noValue;
    d->rowStarts = rowStarts;
    const int count = rowStarts[n] - 1;
    // Running out of memory becomes a status like any other failure; whatever was built by then
    // stays until the next freeAll.
    try {
        d->starts0.resize(std::size_t(n) + 1);
        // Converts to zero-based starts, including the end marker: 1, 3, 4 becomes 0, 2, 3.
        for (int i = 0; i <= n; ++i)
            d->starts0[std::size_t(i)] = rowStarts[i] - 1;
        d->columns0.resize(std::size_t(std::max(count, 1)));   // never a null array
        for (int p = 0; p < count; ++p)
            d->columns0[std::size_t(p)] = columns[p] - 1;
        if (d->kind == SparseMatrixKind::SymmetricUpper) {
            d->status = d->analyseCholesky();
        } else {
            // The CSR arrays of A are the CSC arrays of transpose(A); the solve phase
            // solves with the transpose of that factorisation.
            d->method = Impl::Method::LuOfTranspose;
            d->status = d->analyseLu(d->starts0.data(), d->columns0.data(), d->values);
        }
    } catch (const std::bad_alloc &) {
        d->status = SparseSolverOutOfMemory;
    }
    return d->status;
}

// Runs the numeric step for the method chosen by the analysis. An earlier failure is returned
// again without any work.
int SparseDirectSolver::factorise()
{
    if (d->status != SparseSolverOk)
        return d->status;
    // A good status without a method means that the solver is new or was released.
    if (d->method == Impl::Method::None)
        return d->status = SparseSolverInputInconsistent;
    try {
        if (d->method == Impl::Method::Cholesky)
            d->status = d->factoriseCholesky();
        else
            d->status = d->factoriseLu(d->starts0.data(), d->columns0.data(), d->values);
    } catch (const std::bad_alloc &) {
        d->status = SparseSolverOutOfMemory;
    }
    return d->status;
}

// Solves with the factor at hand and then checks the answer against the original matrix. A failure
// is stored in the shared status, so later calls return it until a new analysis or a release.
int SparseDirectSolver::solve(const double *b, double *x, int refinementSteps)
{
    if (d->status != SparseSolverOk)
        return d->status;
    // On the LU paths the numeric factor exists only after a successful factorise, so this also
    // catches a solve that comes too early.
    if (!b || !x || (d->method != Impl::Method::Cholesky && !d->numeric)
        || (d->method == Impl::Method::Cholesky && !d->factor))
        return d->status = SparseSolverInputInconsistent;
    try {
        const std::vector<double> bCopy(b, b + d->n);   // x may be b
        if (d->method == Impl::Method::Cholesky) {
            d->status = d->solveCholesky(b, x, std::max(refinementSteps, 0));
            // The judgement comes after x has been written, so x holds the computed numbers even
            // when they are refused. It uses the copy of b because x may have overwritten the
            // original.
            if (d->status == SparseSolverOk)
                d->status = d->judgeSolution(bCopy.data(), x);
            return d->status;
        }
        // UMFPACK refines by itself, so the step count is handed over as a setting; a negative
        // count is treated as 0.
        d->control[UMFPACK_IRSTEP] = std::max(refinementSteps, 0);
        SingleThreadedBlas blas(d->info[UMFPACK_FLOPS_ESTIMATE] < kThreadedBlasFlops);
        int s;
        // The factor belongs to the transpose of A, so asking for a solve with its transpose gives
        // the solution for A itself. The symmetric fall-back factored the full matrix and needs no
        // such turn.
        if (d->method == Impl::Method::LuOfTranspose)
            s = umfpack_di_solve(UMFPACK_At, d->starts0.data(), d->columns0.data(), d->values,
                                 x, bCopy.data(), d->numeric, d->control, d->info);
        else
            s = umfpack_di_solve(UMFPACK_A, d->fullStarts.data(), d->fullRows.data(),
                                 d->fullValues.data(), x, bCopy.data(), d->numeric, d->control,
                                 d->info);
        d->status = luStatusCode(s, SparseSolverInternalError);
        if (d->status == SparseSolverOk)
            d->status = d->judgeSolution(bCopy.data(), x);
    } catch (const std::bad_alloc &) {
        d->status = SparseSolverOutOfMemory;
    }
    return d->status;
}

} // namespace zlinalg
