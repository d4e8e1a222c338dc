// A loopback listener whose kernel drops the first SYN that comes to it and answers every later
// one: a socket filter (a small eBPF program with a one-value map) refuses the first packet it
// sees and lets the rest pass. A client's first attempt so goes unanswered and the kernel's own
// retry, about a second later, connects, however late the test's threads run: nothing but the
// kernel takes part between the two. Loading the filter needs CAP_BPF (root); ok() tells. Plain
// POSIX and Linux; any thread.
#pragma once

#include "support/loopback_listener.h"

#include <cstdint>
#include <initializer_list>

#include <linux/bpf.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace test_support {

class first_syn_dropper {
public:
    first_syn_dropper() : listener_(listen_on_loopback(port_, 16))
    {
        map_ = make_map();
        program_ = map_ >= 0 ? load_program(map_) : -1;
        attached_ = listener_ >= 0 && program_ >= 0 &&
            ::setsockopt(listener_, SOL_SOCKET, SO_ATTACH_BPF, &program_, sizeof program_) == 0;
    }
    ~first_syn_dropper()
    {
        for (int fd : {listener_, program_, map_})
            if (fd >= 0)
                ::close(fd);
    }
    first_syn_dropper(const first_syn_dropper&) = delete;
    first_syn_dropper& operator=(const first_syn_dropper&) = delete;

    bool ok() const { return attached_; }
    std::uint16_t port() const { return port_; }
    // The listening descriptor: connections wait in its accept queue until taken.
    int listener() const { return listener_; }
    // Whether the first packet came and was dropped.
    bool dropped() const
    {
        std::uint32_t key = 0;
        std::uint64_t seen = 0;
        bpf_attr attr{};
        attr.map_fd = std::uint32_t(map_);
        attr.key = reinterpret_cast<std::uint64_t>(&key);
        attr.value = reinterpret_cast<std::uint64_t>(&seen);
        return map_ >= 0 && bpf(BPF_MAP_LOOKUP_ELEM, attr) == 0 && seen != 0;
    }

private:
    static long bpf(int command, bpf_attr& attr) { return ::syscall(__NR_bpf, command, &attr, sizeof attr); }

    static bpf_insn instruction(std::uint8_t code, std::uint8_t dst, std::uint8_t src, std::int16_t offset,
                                std::int32_t immediate)
    {
        bpf_insn i{};
        i.code = code;
        i.dst_reg = dst & 0xf;
        i.src_reg = src & 0xf;
        i.off = offset;
        i.imm = immediate;
        return i;
    }

    // One 64-bit value under key 0: 0 until the first packet came.
    static int make_map()
    {
        bpf_attr attr{};
        attr.map_type = BPF_MAP_TYPE_ARRAY;
        attr.key_size = sizeof(std::uint32_t);
        attr.value_size = sizeof(std::uint64_t);
        attr.max_entries = 1;
        return int(bpf(BPF_MAP_CREATE, attr));
    }

    // value = map[0]; if (value is there and 0) { map[0] = 1; drop } else keep the whole packet.
    static int load_program(int map)
    {
        const bpf_insn program[] = {
            instruction(BPF_ST | BPF_MEM | BPF_W, BPF_REG_10, 0, -4, 0),
            instruction(BPF_ALU64 | BPF_MOV | BPF_X, BPF_REG_2, BPF_REG_10, 0, 0),
            instruction(BPF_ALU64 | BPF_ADD | BPF_K, BPF_REG_2, 0, 0, -4),
            instruction(BPF_LD | BPF_DW | BPF_IMM, BPF_REG_1, BPF_PSEUDO_MAP_FD, 0, map),
            instruction(0, 0, 0, 0, 0),
            instruction(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_map_lookup_elem),
            instruction(BPF_JMP | BPF_JEQ | BPF_K, BPF_REG_0, 0, 5, 0),
            instruction(BPF_LDX | BPF_MEM | BPF_DW, BPF_REG_1, BPF_REG_0, 0, 0),
            instruction(BPF_JMP | BPF_JNE | BPF_K, BPF_REG_1, 0, 3, 0),
            instruction(BPF_ST | BPF_MEM | BPF_DW, BPF_REG_0, 0, 0, 1),
            instruction(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_0, 0, 0, 0),
            instruction(BPF_JMP | BPF_EXIT, 0, 0, 0, 0),
            instruction(BPF_ALU64 | BPF_MOV | BPF_K, BPF_REG_0, 0, 0, 0x7fffffff),
            instruction(BPF_JMP | BPF_EXIT, 0, 0, 0, 0),
        };
        static const char license[] = "GPL";
        bpf_attr attr{};
        attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
        attr.insns = reinterpret_cast<std::uint64_t>(program);
        attr.insn_cnt = sizeof program / sizeof program[0];
        attr.license = reinterpret_cast<std::uint64_t>(license);
        return int(bpf(BPF_PROG_LOAD, attr));
    }

    std::uint16_t port_ = 0;
    int listener_;
    int map_ = -1;
    int program_ = -1;
    bool attached_ = false;
};

}  // namespace test_support
