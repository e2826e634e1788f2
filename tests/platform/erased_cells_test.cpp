// Programs onto cells that this process erased take a shorter way into the
// backing file; whatever way a program takes, the files hold what the rules
// of flash say, after every operation, through any handle, thread or
// process, and a power cut or a signal leaves them as it always did.
#include "sim_fixture.h"

#include <csignal>
#include <cstdio>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// NOR cells as the rules have them: an erase sets 0xff, a program ANDs,
// and a program asking for a 1 over a 0 is logged at its first such byte.
struct nor_model {
    std::string name;
    std::string cells;
    std::vector<std::string> violations;

    nor_model(const std::string &part, size_t size) : name(part), cells(size, '\xff') {}
    void erase(uint64_t at, uint64_t len) { cells.replace(at, len, len, '\xff'); }
    void program(uint64_t at, const std::string &data)
    {
        bool raised = false;
        for (size_t i = 0; i < data.size(); i++) {
            uint8_t c = uint8_t(cells[at + i]), d = uint8_t(data[i]);
            if ((d & ~c) && !raised) {
                char line[96];
                snprintf(line, sizeof line, "violation %s program raises bits 0x%llx", name.c_str(),
                         (unsigned long long)(at + i));
                violations.push_back(line);
                raised = true;
            }
            cells[at + i] = char(c & d);
        }
    }
};

struct erased_cells : sim_device {
    static constexpr uint32_t BLOCK = 0x1000;
    static constexpr uint32_t SIZE = 16 * BLOCK;

    void make_nor() { make("mtd3 nor size=0x10000 erasesize=0x1000\n"); }

    static std::string read_at(int fd, uint64_t at, size_t len)
    {
        std::string out(len, '\0');
        if (plat_lseek(fd, int64_t(at), SEEK_SET) != int64_t(at))
            return "";
        ssize_t n = plat_read(fd, out.data(), len);
        out.resize(n > 0 ? size_t(n) : 0);
        return out;
    }
};

// Erases, programs at and away from where the last program ended, programs
// across blocks, over programmed cells and over erased ones, and reads,
// each through one of two handles, in a long seeded mix: the backing file,
// the reads and the violations follow the rules after every step.
TEST_F(erased_cells, programs_follow_the_rules_whichever_handle)
{
    make_nor();
    nor_model model("mtd3", SIZE);
    plat_fd a(open_dev("/dev/mtd3")), b(open_dev("/dev/mtd3"));
    int handles[2] = {a.get(), b.get()};
    std::mt19937 rng(17);
    auto below = [&](uint32_t n) { return uint32_t(rng() % n); };
    uint64_t next = 0; // where a program after the last one would go on
    for (int step = 0; step < 600; step++) {
        int fd = handles[below(2)];
        uint32_t kind = below(10);
        SCOPED_TRACE("step " + std::to_string(step) + " kind " + std::to_string(kind));
        if (kind < 2) {
            uint32_t first = below(16), count = 1 + below(3);
            if (first + count > 16)
                count = 16 - first;
            ASSERT_EQ(erase(fd, first * BLOCK, count * BLOCK), 0);
            model.erase(first * BLOCK, count * BLOCK);
            next = first * BLOCK;
        } else if (kind < 8) {
            uint64_t at = kind < 6 ? next : below(SIZE);
            uint32_t len = 1 + below(kind == 7 ? 3 * BLOCK : 700);
            if (at + len > SIZE)
                len = uint32_t(SIZE - at);
            if (len == 0)
                continue;
            std::string data(len, '\0');
            for (char &c : data)
                c = char(below(4) ? rng() : 0xff);
            ASSERT_EQ(write_at(fd, at, data), ssize_t(len));
            model.program(at, data);
            next = at + len;
        } else {
            uint64_t at = below(SIZE);
            uint32_t len = 1 + below(2 * BLOCK);
            if (at + len > SIZE)
                len = uint32_t(SIZE - at);
            ASSERT_TRUE(read_at(fd, at, len) == model.cells.substr(at, len));
        }
        ASSERT_TRUE(sim_read("mtd3", 0, SIZE) == model.cells);
    }
    EXPECT_EQ(sim_violations(), model.violations);
}

// What was erased in this process and then changed by another process or
// behind the device's back is no longer taken for erased: the next program
// ANDs with what the file holds, and a raised bit is logged.
TEST_F(erased_cells, changes_from_elsewhere_are_programmed_over_by_the_rules)
{
    struct change_case {
        const char *what;
        void (*change)();
    } cases[] = {
        {"another process programs",
         [] {
             fflush(nullptr);
             pid_t pid = fork();
             if (pid == 0) {
                 plat_fd fd(open_dev("/dev/mtd3"));
                 _exit(write_at(fd.get(), 0x10, "\x0f\x0f") == 2 ? 0 : 1);
             }
             int status = -1;
             waitpid(pid, &status, 0);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         }},
        {"a fixture pokes", [] { ASSERT_EQ(sim_poke("mtd3", 0x10, "\x0f\x0f"), 0); }},
    };
    for (const change_case &c : cases) {
        SCOPED_TRACE(c.what);
        make_nor();
        plat_fd fd(open_dev("/dev/mtd3"));
        ASSERT_EQ(erase(fd.get(), 0, BLOCK), 0);
        ASSERT_EQ(write_at(fd.get(), 0, bytes(0x10, 'a')), 0x10);
        c.change();
        ASSERT_EQ(write_at(fd.get(), 0x10, "\xf0\xff\x33"), 3);
        EXPECT_EQ(sim_read("mtd3", 0, 0x14), bytes(0x10, 'a') + std::string("\0\x0f\x33\xff", 4));
        EXPECT_EQ(read_at(fd.get(), 0x10, 3), std::string("\0\x0f\x33", 3));
        EXPECT_EQ(sim_violations(), std::vector<std::string>{"violation mtd3 program raises bits 0x10"});
    }
}

// A block that stays dirty after its erase keeps its zero word under a
// program, and the program that asks for ones there is logged; a corrupt
// offset flips its bit in a program onto erased cells too.
TEST_F(erased_cells, faults_of_the_layout_show_through_programs_after_erase)
{
    make("mtd3 nor size=0x10000 erasesize=0x1000 dirty=0x1008 corrupt=0x2004\n");
    plat_fd fd(open_dev("/dev/mtd3"));
    ASSERT_EQ(erase(fd.get(), 0, 3 * BLOCK), 0);
    ASSERT_EQ(write_at(fd.get(), 0x1000, bytes(0x20, '\x5a')), 0x20);
    ASSERT_EQ(write_at(fd.get(), 0x2000, bytes(0x10, '\x5a')), 0x10);
    EXPECT_EQ(sim_read("mtd3", 0x1000, 0x20), bytes(8, '\x5a') + bytes(4, '\0') + bytes(0x14, '\x5a'));
    EXPECT_EQ(sim_read("mtd3", 0x2000, 0x10), bytes(4, '\x5a') + "\x5b" + bytes(11, '\x5a'));
    EXPECT_EQ(read_at(fd.get(), 0x1000, 0x20), sim_read("mtd3", 0x1000, 0x20));
    EXPECT_EQ(sim_events(), (std::vector<std::string>{"fault mtd3 dirty 0x1008",
                                                      "violation mtd3 program raises bits 0x1008",
                                                      "fault mtd3 corrupt 0x2004"}));
}

// NAND pages programmed after an erase: once each, with the NOP counted
// over OOB and data programs, and MEMWRITE's OOB bytes beside the data.
TEST_F(erased_cells, nand_pages_after_erase_keep_their_rules)
{
    make("mtd4 nand size=0x100000 nop=1\n");
    plat_fd fd(open_dev("/dev/mtd4"));
    ASSERT_EQ(write_at(fd.get(), 0, bytes(2048, 'x')), 2048); // before the erase
    ASSERT_EQ(erase(fd.get(), 0, 0x20000), 0);
    ASSERT_EQ(write_at(fd.get(), 0, bytes(4096, 'a')), 4096);
    errno = 0;
    EXPECT_EQ(write_at(fd.get(), 0x800, bytes(2048, 'b')), -1);
    EXPECT_EQ(errno, EIO);
    ASSERT_EQ(write_oob(fd.get(), 0x1000, bytes(64, 'o')), 0);
    ASSERT_EQ(write_at(fd.get(), 0x1000, bytes(2048, 'c')), 2048);
    ASSERT_EQ(memwrite(fd.get(), 0x1800, bytes(2048, 'm'), bytes(64, 'q')), 0);
    ASSERT_EQ(write_at(fd.get(), 0x2000, bytes(2048, 'd')), 2048);
    EXPECT_TRUE(sim_read("mtd4", 0, 0x2800) ==
                bytes(4096, 'a') + bytes(2048, 'c') + bytes(2048, 'm') + bytes(2048, 'd'));
    EXPECT_EQ(sim_read_oob("mtd4", 0x1000, 3), bytes(64, 'o') + bytes(64, 'q') + bytes(64, '\xff'));
    EXPECT_EQ(sim_violations(), (std::vector<std::string>{"violation mtd4 page programmed twice 0x800",
                                                          "violation mtd4 page programmed beyond nop 0x1000"}));
}

// Two threads, each with a handle of its own, erase, program and read
// their own halves of one partition at once.
TEST_F(erased_cells, threads_on_one_partition_keep_their_own_bytes)
{
    make_nor();
    auto work = [](uint32_t first_block, char fill, bool *right) {
        plat_fd fd(open_dev("/dev/mtd3"));
        *right = true;
        for (int round = 0; round < 40; round++) {
            uint32_t at = first_block * BLOCK;
            std::string data = bytes(BLOCK / 4, char(fill + round % 8));
            *right &= erase(fd.get(), at, 8 * BLOCK) == 0;
            for (uint32_t off = 0; off < 8 * BLOCK; off += BLOCK / 4)
                *right &= write_at(fd.get(), at + off, data) == ssize_t(data.size());
            *right &= read_at(fd.get(), at, 8 * BLOCK) == bytes(8 * BLOCK, char(fill + round % 8));
        }
    };
    bool low = false, high = false;
    std::thread t1(work, 0, 'a', &low), t2(work, 8, 'k', &high);
    t1.join();
    t2.join();
    EXPECT_TRUE(low);
    EXPECT_TRUE(high);
    EXPECT_TRUE(sim_read("mtd3", 0, SIZE) == bytes(8 * BLOCK, 'a' + 7) + bytes(8 * BLOCK, 'k' + 7));
    EXPECT_EQ(sim_violations(), std::vector<std::string>{});
}

// A child erases a block and programs it in pieces, one raising bits; the
// power fails, or SIGTERM ends it, at each operation in turn. A cut lands
// the first half of a write, a signal ends the process before its
// operation; the file then holds exactly what the operations before left.
TEST_F(erased_cells, a_cut_or_a_signal_at_any_operation_leaves_the_rules_bytes)
{
    struct op {
        bool erase;
        uint64_t at;
        std::string data;
    };
    const op ops[] = {
        {true, 0, ""},
        {false, 0, bytes(0x800, 'a')},
        {false, 0x800, bytes(0x800, 'b')},
        {false, 0x10, bytes(0x10, '\x0f')},
        {true, 0, ""},
        {false, 0, bytes(BLOCK, 'c')},
    };
    const int count = int(sizeof ops / sizeof ops[0]);
    struct ending {
        const char *variable;
        bool half_lands; // a cut lands half a write; a signal, nothing of its operation
    } endings[] = {{"BRANTLE_SIM_POWER_CUT", true}, {"BRANTLE_SIM_SIGNAL_AT", false}};
    for (const ending &e : endings)
        for (int at = 1; at <= count; at++) {
            SCOPED_TRACE(std::string(e.variable) + "=" + std::to_string(at));
            make_nor();
            ASSERT_EQ(sim_poke("mtd3", 0, bytes(BLOCK, '\x55')), 0);
            fflush(nullptr);
            pid_t pid = fork();
            if (pid == 0) {
                signal(SIGTERM, SIG_DFL);
                setenv(e.variable, std::to_string(at).c_str(), 1);
                plat_fd fd(open_dev("/dev/mtd3"));
                for (const op &o : ops)
                    if (o.erase)
                        erase(fd.get(), uint32_t(o.at), BLOCK);
                    else
                        write_at(fd.get(), o.at, o.data);
                _exit(0);
            }
            int status = -1;
            waitpid(pid, &status, 0);
            if (e.half_lands)
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == SIM_POWER_CUT_STATUS);
            else
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
            nor_model model("mtd3", SIZE);
            model.program(0, bytes(BLOCK, '\x55'));
            for (int i = 0; i < at; i++) {
                const op &o = ops[i];
                bool last = i == at - 1;
                if (last && !e.half_lands)
                    break;
                if (o.erase) {
                    if (!last)
                        model.erase(o.at, BLOCK);
                } else {
                    model.program(o.at, last ? o.data.substr(0, o.data.size() / 2) : o.data);
                }
            }
            EXPECT_TRUE(sim_read("mtd3", 0, SIZE) == model.cells);
            EXPECT_EQ(sim_violations(), model.violations);
        }
}

} // namespace
