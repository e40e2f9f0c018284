// Storage of the library: vectors and row tables in the host's transient
// pool, heap rows, and the out-of-memory stop.
#ifndef MIRELTA_ARRAYS_H
#define MIRELTA_ARRAYS_H

namespace mirelta {

// The message of a refused heap request.
extern const char *const kOutOfMemory;

// A heap row of count doubles, or a null pointer when the heap refuses it
// (a negative count, or one whose bytes do not fit, is refused).
double *heapRow(int count);

// Give a heap row back.
void releaseRow(double *row);

// The out-of-memory stop: raises the host's error. The caller has already
// released every row it held.
[[noreturn]] void outOfMemory();

// Points rows[i] at element i * nCols of block, for i < nRows.
void pointRows(double **rows, double *block, int nRows, int nCols);

// Fills a row table from a column-major source matrix of nRows rows,
// reading the source in its storage order.
void fillRows(double **rows, const double *src, int nRows, int nCols);

}  // namespace mirelta

#endif
