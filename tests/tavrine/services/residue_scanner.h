// Test helper: finds secrets left behind in this process's memory. Reads every private, writable
// mapping that is no file and no main stack (the heap and the allocators' arenas, freed blocks
// included) through /proc/self/mem. The secrets are kept masked, so that the scanner itself holds
// no copy of them; its read buffer lies outside what it scans.
#pragma once

#include <QByteArray>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace test_support {

// Patterns go in through add() first; found() then lists the mappings afresh on each call and
// searches them, so one scanner can compare the memory before and after some work.
class residue_scanner {
public:
    residue_scanner()
    {
        // A mapping of its own gives the buffer a fixed address range that scan() can recognise
        // and pass over; a heap block would lie in the very memory being searched.
        buffer_ = static_cast<unsigned char*>(
            ::mmap(nullptr, buffer_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        memory_ = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    }
    ~residue_scanner()
    {
        if (buffer_ != MAP_FAILED)
            ::munmap(buffer_, buffer_size);
        if (memory_ >= 0)
            ::close(memory_);
    }
    residue_scanner(const residue_scanner&) = delete;
    residue_scanner& operator=(const residue_scanner&) = delete;

    // Check this before trusting found(): without the buffer or the descriptor each read fails,
    // and the empty result looks just like memory that holds no secret.
    bool usable() const { return buffer_ != MAP_FAILED && memory_ >= 0; }

    // The caller wipes its own copy of secret afterwards.
    void add(const std::string& name, const QByteArray& secret)
    {
        // XOR with the mask turns 0x41 into 0xe4. scan() masks the bytes it reads in the same way,
        // so patterns and memory are compared without the plain secret being rebuilt.
        std::vector<unsigned char> masked(std::size_t(secret.size()));
        for (std::size_t i = 0; i < masked.size(); ++i)
            masked[i] = static_cast<unsigned char>(secret[int(i)]) ^ mask;
        patterns_.push_back({name, masked});
    }

    // Names of the secrets that appear anywhere in the scanned memory.
    std::vector<std::string> found()
    {
        std::vector<bool> seen(patterns_.size(), false);
        // The longest pattern sets how far neighbouring chunks overlap in scan().
        std::size_t longest = 1;
        for (const pattern& p : patterns_)
            longest = std::max(longest, p.masked.size());
        for (const region& r : regions())
            scan(r, longest, seen);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < patterns_.size(); ++i)
            if (seen[i])
                names.push_back(patterns_[i].name);
        return names;
    }

private:
    static constexpr std::size_t buffer_size = 1 << 20;
    static constexpr std::uintptr_t max_region = std::uintptr_t(1) << 30;  // sanitizer shadows are far larger
    static constexpr unsigned char mask = 0xa5;

    struct pattern {
        std::string name;
        std::vector<unsigned char> masked;
    };
    struct region {
        std::uintptr_t start;
        std::uintptr_t end;
    };

    std::vector<region> regions() const
    {
        std::vector<region> out;
        FILE* maps = std::fopen("/proc/self/maps", "re");
        if (!maps)
            return out;
        char line[512];
        while (std::fgets(line, sizeof line, maps)) {
            unsigned long start = 0;
            unsigned long end = 0;
            char perms[8] = {};
            unsigned long offset = 0;
            char device[16] = {};
            unsigned long inode = 0;
            char name[256] = {};
            // An anonymous mapping without a name gives six fields, a named one seven. Permissions
            // must read like "rw-p", and a non-zero inode marks a mapped file.
            const int fields =
                std::sscanf(line, "%lx-%lx %7s %lx %15s %lu %255s", &start, &end, perms, &offset, device, &inode, name);
            if (fields < 6 || perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p' || inode != 0)
                continue;
            // Of the named mappings only the heap is kept, which leaves out [stack].
            if (fields == 7 && std::strcmp(name, "[heap]") != 0)
                continue;
            if (end - start > max_region)
                continue;
            out.push_back({start, end});
        }
        std::fclose(maps);
        return out;
    }

    void scan(const region& r, std::size_t longest, std::vector<bool>& seen)
    {
        const auto own_start = reinterpret_cast<std::uintptr_t>(buffer_);
        const std::uintptr_t own_end = own_start + buffer_size;
        // Chunks overlap by the longest pattern: with 32 bytes the step is 1048544, so a secret
        // cut off by the end of one chunk lies whole in the next.
        const std::size_t step = buffer_size - longest;
        for (std::uintptr_t at = r.start; at < r.end; at += step) {
            const std::size_t length = std::size_t(std::min<std::uintptr_t>(buffer_size, r.end - at));
            // Tested per chunk and not per region, because the kernel may list the buffer and
            // adjacent anonymous memory as one mapping.
            if (at < own_end && at + length > own_start)
                continue;
            // The file offset is the address itself. A range unmapped since the listing makes
            // pread fail, where reading through a pointer would crash.
            const ssize_t got = ::pread(memory_, buffer_, length, off_t(at));
            if (got <= 0)
                continue;
            for (ssize_t i = 0; i < got; ++i)
                buffer_[i] ^= mask;
            for (std::size_t p = 0; p < patterns_.size(); ++p)
                if (!seen[p] &&
                    ::memmem(buffer_, std::size_t(got), patterns_[p].masked.data(), patterns_[p].masked.size()))
                    seen[p] = true;
            // A short chunk has reached the end of the region; going on could only read its tail
            // again.
            if (length < buffer_size)
                break;
        }
    }

    unsigned char* buffer_ = static_cast<unsigned char*>(MAP_FAILED);
    int memory_ = -1;
    std::vector<pattern> patterns_;
};

}  // namespace test_support
