#include "engine/Platform.h"

bool processorHasAvx2()
{
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    // The compiler's own test reads the processor's feature bits and the system's register
    // saving (XGETBV), as AVX code needs both.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}
