// The number of threads a parallel region may use.
//
// Compiles with and without OpenMP: without it every region runs on the
// calling thread alone.
#ifndef MIRELTA_THREADS_H
#define MIRELTA_THREADS_H

#ifdef _OPENMP
#include <omp.h>
#endif

namespace mirelta {

// The requested count brought into [1, what OpenMP offers]: no more than
// the processors available to the process (omp_get_num_procs) and the
// thread limit (omp_get_thread_limit, OMP_THREAD_LIMIT). A request below 1
// gives 1; without OpenMP the answer is always 1.
inline int clampThreads(int requested) {
    if (requested < 1) return 1;
#ifdef _OPENMP
    int limit = omp_get_num_procs();
    int cap = omp_get_thread_limit();
    if (cap < limit) limit = cap;
    if (limit < 1) limit = 1;
    return requested < limit ? requested : limit;
#else
    return 1;
#endif
}

}  // namespace mirelta

#endif
