/*
 * Copies, multiplies and rescales 4 x 4 matrices, leaving the result in the first argument.
 */
#include "image/matrix_routines.h"

#include <cmath>

void MxMOV(Mx4 A, const Mx4 B) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            A[i][j] = B[i][j];
}

void MxMUL(Mx4 A, const Mx4 B) {
    // The sums still need A's old rows, so the product is built aside and copied over at the end.
    double r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += B[i][k] * A[k][j];
            r[i][j] = sum;
        }
    MxMOV(A, r);
}

int MxNORM(Mx4 A) {
    double m = 0.0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m = std::fmax(m, std::fabs(A[i][j]));
    if (m == 0.0 || !std::isfinite(m)) return 0;
    // logb yields the binary exponent: for 6.0 it is 2, so n is -2 and 6.0 becomes 1.5.
    const int n = -static_cast<int>(std::logb(m));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            A[i][j] = std::ldexp(A[i][j], n);
    return n;
}
