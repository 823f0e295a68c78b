#include "imaging/geometry/SingularValueDecomposition.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace isImageSDK {

namespace {

// The numeric routines report problems in this fixed three-line form; the
// caller decides what to do with the failed call, the program carries on.
void reportNumericError(const char* message)
{
    std::fprintf(stderr, "Numerical Recipes run-time error...\n");
    std::fprintf(stderr, "%s\n", message);
    std::fprintf(stderr, "...now exiting to system...\n");
}

// sqrt(a^2 + b^2) without overflow or destructive underflow.
double hypotenuse(double a, double b)
{
    const double absa = std::fabs(a);
    const double absb = std::fabs(b);
    if (absa > absb) {
        const double r = absb / absa;
        return absa * std::sqrt(1.0 + r * r);
    }
    if (absb == 0.0) {
        return 0.0;
    }
    const double r = absa / absb;
    return absb * std::sqrt(1.0 + r * r);
}

double withSignOf(double a, double b)
{
    return b >= 0.0 ? std::fabs(a) : -std::fabs(a);
}

}  // namespace

double* allocVector(int n)
{
    // Element 0 is unused, so that indices run from 1 to n.
    auto* v = static_cast<double*>(std::malloc(static_cast<size_t>(n > 0 ? n + 1 : 1) * sizeof(double)));
    if (v == nullptr) {
        reportNumericError("allocation failure in vector()");
    }
    return v;
}

void freeVector(double* v)
{
    std::free(v);
}

double** allocMatrix(int rows, int cols)
{
    // Row 0 and column 0 are unused, so that indices start at 1.
    const size_t rowCount = static_cast<size_t>(rows > 0 ? rows + 1 : 1);
    auto** m = static_cast<double**>(std::calloc(rowCount, sizeof(double*)));
    if (m == nullptr) {
        reportNumericError("allocation failure 1 in matrix()");
        return nullptr;
    }
    for (int i = 1; i <= rows; ++i) {
        m[i] = static_cast<double*>(std::malloc(static_cast<size_t>(cols > 0 ? cols + 1 : 1) * sizeof(double)));
        if (m[i] == nullptr) {
            reportNumericError("allocation failure 2 in matrix()");
            freeMatrix(m, i - 1);
            return nullptr;
        }
    }
    return m;
}

void freeMatrix(double** m, int rows)
{
    if (m == nullptr) {
        return;
    }
    for (int i = 1; i <= rows; ++i) {
        std::free(m[i]);
    }
    std::free(m);
}

bool singularValueDecomposition(double** a, int m, int n, double* w, double** v)
{
    double* rv1 = allocVector(n);
    if (rv1 == nullptr) {
        return false;
    }

    int l = 0;
    int nm = 0;
    double g = 0.0;
    double scale = 0.0;
    double anorm = 0.0;

    // Householder reduction to bidiagonal form.
    for (int i = 1; i <= n; ++i) {
        l = i + 1;
        rv1[i] = scale * g;
        g = 0.0;
        double s = 0.0;
        scale = 0.0;
        if (i <= m) {
            for (int k = i; k <= m; ++k) {
                scale += std::fabs(a[k][i]);
            }
            if (scale != 0.0) {
                for (int k = i; k <= m; ++k) {
                    a[k][i] /= scale;
                    s += a[k][i] * a[k][i];
                }
                double f = a[i][i];
                g = -withSignOf(std::sqrt(s), f);
                const double h = f * g - s;
                a[i][i] = f - g;
                for (int j = l; j <= n; ++j) {
                    s = 0.0;
                    for (int k = i; k <= m; ++k) {
                        s += a[k][i] * a[k][j];
                    }
                    f = s / h;
                    for (int k = i; k <= m; ++k) {
                        a[k][j] += f * a[k][i];
                    }
                }
                for (int k = i; k <= m; ++k) {
                    a[k][i] *= scale;
                }
            }
        }
        w[i] = scale * g;
        g = 0.0;
        s = 0.0;
        scale = 0.0;
        if (i <= m && i != n) {
            for (int k = l; k <= n; ++k) {
                scale += std::fabs(a[i][k]);
            }
            if (scale != 0.0) {
                for (int k = l; k <= n; ++k) {
                    a[i][k] /= scale;
                    s += a[i][k] * a[i][k];
                }
                const double f = a[i][l];
                g = -withSignOf(std::sqrt(s), f);
                const double h = f * g - s;
                a[i][l] = f - g;
                for (int k = l; k <= n; ++k) {
                    rv1[k] = a[i][k] / h;
                }
                for (int j = l; j <= m; ++j) {
                    s = 0.0;
                    for (int k = l; k <= n; ++k) {
                        s += a[j][k] * a[i][k];
                    }
                    for (int k = l; k <= n; ++k) {
                        a[j][k] += s * rv1[k];
                    }
                }
                for (int k = l; k <= n; ++k) {
                    a[i][k] *= scale;
                }
            }
        }
        const double bound = std::fabs(w[i]) + std::fabs(rv1[i]);
        if (bound > anorm) {
            anorm = bound;
        }
    }

    // Accumulation of the right-hand transformations.
    for (int i = n; i >= 1; --i) {
        if (i < n) {
            if (g != 0.0) {
                for (int j = l; j <= n; ++j) {
                    // Double division avoids possible underflow.
                    v[j][i] = (a[i][j] / a[i][l]) / g;
                }
                for (int j = l; j <= n; ++j) {
                    double s = 0.0;
                    for (int k = l; k <= n; ++k) {
                        s += a[i][k] * v[k][j];
                    }
                    for (int k = l; k <= n; ++k) {
                        v[k][j] += s * v[k][i];
                    }
                }
            }
            for (int j = l; j <= n; ++j) {
                v[i][j] = 0.0;
                v[j][i] = 0.0;
            }
        }
        v[i][i] = 1.0;
        g = rv1[i];
        l = i;
    }

    // Accumulation of the left-hand transformations.
    for (int i = (m < n ? m : n); i >= 1; --i) {
        l = i + 1;
        g = w[i];
        for (int j = l; j <= n; ++j) {
            a[i][j] = 0.0;
        }
        if (g != 0.0) {
            g = 1.0 / g;
            for (int j = l; j <= n; ++j) {
                double s = 0.0;
                for (int k = l; k <= m; ++k) {
                    s += a[k][i] * a[k][j];
                }
                const double f = (s / a[i][i]) * g;
                for (int k = i; k <= m; ++k) {
                    a[k][j] += f * a[k][i];
                }
            }
            for (int j = i; j <= m; ++j) {
                a[j][i] *= g;
            }
        } else {
            for (int j = i; j <= m; ++j) {
                a[j][i] = 0.0;
            }
        }
        a[i][i] += 1.0;
    }

    // Diagonalisation of the bidiagonal form: loop over singular values and
    // over allowed iterations.
    for (int k = n; k >= 1; --k) {
        for (int its = 1; its <= 30; ++its) {
            bool split = true;
            for (l = k; l >= 1; --l) {
                nm = l - 1;
                // rv1[1] is always zero, so the test ends at l == 1.
                if (std::fabs(rv1[l]) + anorm == anorm) {
                    split = false;
                    break;
                }
                if (std::fabs(w[nm]) + anorm == anorm) {
                    break;
                }
            }
            if (split) {
                // Cancellation of rv1[l] when l > 1.
                double c = 0.0;
                double s = 1.0;
                for (int i = l; i <= k; ++i) {
                    const double f = s * rv1[i];
                    rv1[i] = c * rv1[i];
                    if (std::fabs(f) + anorm == anorm) {
                        break;
                    }
                    g = w[i];
                    double h = hypotenuse(f, g);
                    w[i] = h;
                    h = 1.0 / h;
                    c = g * h;
                    s = -f * h;
                    for (int j = 1; j <= m; ++j) {
                        const double y = a[j][nm];
                        const double z = a[j][i];
                        a[j][nm] = y * c + z * s;
                        a[j][i] = z * c - y * s;
                    }
                }
            }
            double z = w[k];
            if (l == k) {
                // Convergence: make the singular value non-negative.
                if (z < 0.0) {
                    w[k] = -z;
                    for (int j = 1; j <= n; ++j) {
                        v[j][k] = -v[j][k];
                    }
                }
                break;
            }
            if (its == 30) {
                reportNumericError("No convergence in 30 SVDCMP iterations");
            }
            // Shift from the bottom 2 x 2 minor.
            double x = w[l];
            nm = k - 1;
            double y = w[nm];
            g = rv1[nm];
            double h = rv1[k];
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = hypotenuse(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + withSignOf(g, f))) - h)) / x;
            // Next QR transformation.
            double c = 1.0;
            double s = 1.0;
            for (int j = l; j <= nm; ++j) {
                const int i = j + 1;
                g = rv1[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = hypotenuse(f, h);
                rv1[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                for (int jj = 1; jj <= n; ++jj) {
                    x = v[jj][j];
                    z = v[jj][i];
                    v[jj][j] = x * c + z * s;
                    v[jj][i] = z * c - x * s;
                }
                z = hypotenuse(f, h);
                // The rotation can be arbitrary when z is zero.
                w[j] = z;
                if (z != 0.0) {
                    z = 1.0 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                for (int jj = 1; jj <= m; ++jj) {
                    y = a[jj][j];
                    z = a[jj][i];
                    a[jj][j] = y * c + z * s;
                    a[jj][i] = z * c - y * s;
                }
            }
            rv1[l] = 0.0;
            rv1[k] = f;
            w[k] = x;
        }
    }
    freeVector(rv1);
    return true;
}

}  // namespace isImageSDK
