// The process's allocator, set up once by each program's main.
#pragma once

// The C library's allocator gives each thread that allocates at the same
// time as another an arena of its own and keeps what it freed there. Every
// conversion and every opened file starts fresh threads (the worker, the
// decoders' and encoders' own), so a long session would keep a growing set
// of arenas half full. Bounding them keeps resident memory flat across
// jobs (bench/README.md, endurance-bench: one arena kept 100 conversions
// within a few MB, where two grew by 10 MB and the default by 14 to 24 MB).
// Call before other threads start.
inline constexpr int kMallocArenas = 1;
void LimitMallocArenas(int arenas = kMallocArenas);
