// Watches the blocks the program frees: while a watch is on, every block given back through
// operator delete (any form) or through the JSON library's free is searched for a byte pattern
// before it is freed. This executable replaces the global operator new and delete (with malloc and
// free) for that purpose, so it is built apart from the other SDK tests.
#pragma once

#include <cstddef>

class FreedMemoryWatch {
public:
    // Starts counting the freed blocks that hold the n bytes of pattern (at most 64; copied into
    // storage that is never freed). One watch at a time; the caller keeps no heap copy of the
    // pattern of its own that it frees while watching.
    FreedMemoryWatch(const char* pattern, std::size_t n);
    ~FreedMemoryWatch();
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    // The freed blocks that held the pattern so far.
    int Hits() const;
};
