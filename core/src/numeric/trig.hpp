// Single-precision sin, cos and tan that give the same bits on every machine.
//
// The C library's sinf and cosf differ between its builds for CPUs with and
// without FMA on some arguments from 16 on, and between library versions.
// These reduce the argument exactly (by 320 bits of 2/pi, so any finite
// float works) and return the correctly rounded result: a double evaluation
// whose error bound decides the rounding, else a double-double one.
#pragma once

namespace augment::numeric {

float sin(float x);
float cos(float x);
float tan(float x);

}  // namespace augment::numeric
