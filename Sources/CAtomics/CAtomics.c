#include "CAtomics/CAtomics.h"

#include <stdatomic.h>
#include <stdlib.h>

struct kelmar_atomic_int {
    _Atomic int64_t value;
};

kelmar_atomic_int* kelmar_atomic_int_create(int64_t initial)
{
    kelmar_atomic_int* handle = malloc(sizeof *handle);
    if (handle != NULL) {
        atomic_init(&handle->value, initial);
    }
    return handle;
}

void kelmar_atomic_int_destroy(kelmar_atomic_int* handle)
{
    free(handle);
}

int64_t kelmar_atomic_int_load_relaxed(const kelmar_atomic_int* handle)
{
    return atomic_load_explicit((_Atomic int64_t*)&handle->value, memory_order_relaxed);
}

int64_t kelmar_atomic_int_load_acquire(const kelmar_atomic_int* handle)
{
    return atomic_load_explicit((_Atomic int64_t*)&handle->value, memory_order_acquire);
}

void kelmar_atomic_int_store_release(kelmar_atomic_int* handle, int64_t value)
{
    atomic_store_explicit(&handle->value, value, memory_order_release);
}

int64_t kelmar_atomic_int_fetch_add_relaxed(kelmar_atomic_int* handle, int64_t amount)
{
    return atomic_fetch_add_explicit(&handle->value, amount, memory_order_relaxed);
}
