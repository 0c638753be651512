/* The engine library's only atomic operations: a heap-allocated signed 64-bit
 * integer reached through an opaque handle. Plain C11 so any language can
 * call it. */
#ifndef TOLVAN_CATOMICS_H
#define TOLVAN_CATOMICS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kelmar_atomic_int kelmar_atomic_int;

/* Returns NULL when memory cannot be obtained. */
kelmar_atomic_int* kelmar_atomic_int_create(int64_t initial);
void kelmar_atomic_int_destroy(kelmar_atomic_int* handle);

int64_t kelmar_atomic_int_load_relaxed(const kelmar_atomic_int* handle);
int64_t kelmar_atomic_int_load_acquire(const kelmar_atomic_int* handle);
void kelmar_atomic_int_store_release(kelmar_atomic_int* handle, int64_t value);
/* Returns the value before the addition. */
int64_t kelmar_atomic_int_fetch_add_relaxed(kelmar_atomic_int* handle, int64_t amount);

#ifdef __cplusplus
}
#endif

#endif
