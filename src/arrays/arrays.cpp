// Vectors, row tables and the copies between them.
#include "arrays.h"
#include "fp.h"

#include <climits>
#include <cstddef>

#include "host.h"
#include "mirelta.h"

namespace mirelta {

const char *const kOutOfMemory =
    "Falla al asignar memoria a los renglones del arreglo";

double *heapRow(int count) {
    // Refused before the cast to size_t below, which would turn a negative count into a huge one.
    if (count < 0) return nullptr;
    std::size_t bytes = static_cast<std::size_t>(count) * sizeof(double);
    void *block = host::heapTake(bytes);
    // A request for no bytes may legitimately return no block.
    if (block == nullptr && bytes != 0) return nullptr;
    return static_cast<double *>(block);
}

void releaseRow(double *row) { host::heapRelease(row); }

void outOfMemory() { host::fail(kOutOfMemory); }

// Row table over one block: the block of nRows * nCols doubles first,
// then the nRows row pointers; row i starts at element i * nCols.
static double **rowTable(int nRows, int nCols) {
    // The product is taken in size_t, so 50000 by 50000 does not overflow int; a zero or negative
    // dimension gives no cells.
    std::size_t cells = (nRows > 0 && nCols > 0)
        ? static_cast<std::size_t>(nRows) * static_cast<std::size_t>(nCols)
        : 0;
    std::size_t nPointers = nRows > 0 ? static_cast<std::size_t>(nRows) : 0;
    double *block = static_cast<double *>(host::poolTake(cells, sizeof(double)));
    double **rows =
        static_cast<double **>(host::poolTake(nPointers, sizeof(double *)));
    pointRows(rows, block, nRows, nCols);
    return rows;
}

void pointRows(double **rows, double *block, int nRows, int nCols) {
    // Without columns each row points at the block's start, since a negative nCols would wrap in
    // the unsigned product.
    for (int i = 0; i < nRows; i++)
        rows[i] = nCols > 0 ? block + static_cast<std::size_t>(i) * nCols : block;
}

// Turns column-major into row tables: with nRows = 3, rows[1][2] takes src[1 + 2 * 3] = src[7].
void fillRows(double **rows, const double *src, int nRows, int nCols) {
    for (int j = 0; j < nCols; j++)
        for (int i = 0; i < nRows; i++)
            rows[i][j] = src[i + static_cast<std::size_t>(j) * nRows];
}

}  // namespace mirelta

using mirelta::host::poolTake;

extern "C" {

int *arrayInt1(int count) {
    return static_cast<int *>(
        poolTake(count > 0 ? static_cast<std::size_t>(count) : 0, sizeof(int)));
}

double *array1(int count) {
    return static_cast<double *>(poolTake(
        count > 0 ? static_cast<std::size_t>(count) : 0, sizeof(double)));
}

double *array1M(int count) {
    double *row = mirelta::heapRow(count);
    // A null row for count 0 is a valid empty result; a negative count also comes back null from
    // heapRow and ends in the host's error.
    if (row == nullptr && count != 0) mirelta::outOfMemory();
    return row;
}

double **array2(int nRows, int nCols) { return mirelta::rowTable(nRows, nCols); }

double **array2srce(double *src, int nRows, int nCols) {
    double **rows = mirelta::rowTable(nRows, nCols);
    mirelta::fillRows(rows, src, nRows, nCols);
    return rows;
}

double prodArray1(double *vecA, double *vecB, int count) {
    double sum = 0;
    // The terms are added from index 0 upwards; another order of summation could change the last
    // bits of the result.
    for (int i = 0; i < count; i++) sum += vecB[i] * vecA[i];
    return sum;
}

void array2toArray1(double **table, double *dst, int rowIndex, int count) {
    // Returns before table[rowIndex] is read, so an empty request touches neither table nor dst.
    if (count < 1) return;
    const double *row = table[rowIndex];
    for (int j = 0; j < count; j++) dst[j] = row[j];
}

// Writes row by row, whereas array2srce reads column by column, so passing a matrix through both
// transposes its storage: for 2 by 3, cell (1, 0) is read from src[1] and lands in dst[3].
double *array2toVec(double **table, double *dst, int nRows, int nCols) {
    for (int i = 0; i < nRows; i++)
        for (int j = 0; j < nCols; j++)
            dst[static_cast<std::size_t>(i) * nCols + j] = table[i][j];
    return dst;
}

}  // extern "C"
