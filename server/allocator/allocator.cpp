// allocator.cpp: how the program's allocator behaves, read by jemalloc before the first allocation.
//
// Opening a large workspace builds a few hundred megabytes of small blocks in a fresh process; with 4 KiB pages
// the kernel's first-touch faults cost more than the reading itself. Transparent huge pages for the heap cut
// them by two orders of magnitude. Two arenas suit a desktop server with a handful of threads: each extra
// arena holds its own partly used pages.
extern "C" {
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the name and type jemalloc looks for
char const* malloc_conf = "thp:always,narenas:2";
}
