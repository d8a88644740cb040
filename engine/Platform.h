#pragma once

// What the processor running the program can do, asked at run time, and which SIMD forms
// this build of the engine holds.

#ifndef PLUMO_HAS_AVX2_FORM
#define PLUMO_HAS_AVX2_FORM 0
#endif

// Whether the processor and the operating system run AVX2 code (the system saves the
// wide registers); false on processors of other families.
bool processorHasAvx2();

// Whether the engine was built with its AVX2 form.
constexpr bool hasAvx2Form() { return PLUMO_HAS_AVX2_FORM != 0; }
