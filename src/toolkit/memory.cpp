/*
 * Caps the process's malloc arenas through mallopt, whose result is ignored.
 */
#include "toolkit/memory.h"

#include <malloc.h>

void LimitMallocArenas(int arenas) {
  mallopt(M_ARENA_MAX, arenas);
}
