// 4 x 4 matrix routines of the pixel-conversion unit, row-major doubles.
#pragma once

using Mx4 = double[4][4];

// A := B.
void MxMOV(Mx4 A, const Mx4 B);
// A := B · A.
void MxMUL(Mx4 A, const Mx4 B);
// Scales A by 2^n so that its largest magnitude lies in [1, 2) and returns n; an all-zero
// matrix stays as it is and gives 0.
int MxNORM(Mx4 A);
