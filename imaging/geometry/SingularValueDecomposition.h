// Golub-Reinsch singular value decomposition on 1-based arrays, with the
// small allocation helpers it works with. Used by the 3 x 2 least-squares
// solver of GeometryHelpers.h.
#pragma once

namespace isImageSDK {

// A vector of n doubles indexed 1..n (element 0 is allocated but unused).
// Null after an allocation failure, which is reported on stderr. Free it
// with freeVector.
double* allocVector(int n);
void freeVector(double* v);

// A rows x cols matrix of doubles indexed [1..rows][1..cols]: an array of
// row pointers, each row allocated on its own (row and column 0 unused). Null after an allocation
// failure (reported on stderr; nothing is left allocated). Free it with
// freeMatrix.
double** allocMatrix(int rows, int cols);
void freeMatrix(double** m, int rows);

// Decomposes the m x n matrix a (1-based) as U * diag(w) * V^T: a is
// replaced by U (m x n), w (1..n) receives the singular values and v
// (1..n x 1..n) the matrix V. Returns false when its own work storage could
// not be allocated (a is then unchanged). A singular value that does not
// converge in 30 iterations is reported on stderr and the decomposition
// carries on with the value reached.
bool singularValueDecomposition(double** a, int m, int n, double* w, double** v);

}  // namespace isImageSDK
