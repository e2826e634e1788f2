// The lock file of "/run" on the emulated device: exclusive across
// descriptors, released on close, one per tree, never through a link.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/emulated/sim.h"
#include "platform/platform.h"
#include "support/fixture.h"
#include "support/run.h"

namespace {

const char LOCK[] = "/run/brantle.lock";

// sim_create() also makes the new tree the current root, which is why the tests can pass plain
// device paths straight afterwards. The destructor drops that choice, so it does not carry over
// into the next test.
struct tree {
    temp_dir dir;
    tree() { EXPECT_EQ(sim_create(dir.path, "mtd3 nor size=0x20000\n"), 0); }
    ~tree() { sim_use_root(""); }
};

} // namespace

TEST(RunLock, ExcludesUntilClosed)
{
    tree t;
    plat_fd first(plat_lock_file(LOCK));
    ASSERT_GE(first.get(), 0) << strerror(errno);
    EXPECT_TRUE(access(t.dir.file("run/brantle.lock").c_str(), F_OK) == 0);
    errno = 0;
    EXPECT_EQ(plat_lock_file(LOCK), -1);
    // Both attempts come from one process, so the lock belongs to the open descriptor and not to
    // the process. The second attempt fails at once instead of waiting for the first to close.
    EXPECT_EQ(errno, EWOULDBLOCK);
    first.reset();
    plat_fd again(plat_lock_file(LOCK));
    EXPECT_GE(again.get(), 0) << strerror(errno);
}

TEST(RunLock, EachTreeHasItsOwn)
{
    tree a;
    plat_fd held(plat_lock_file(LOCK));
    ASSERT_GE(held.get(), 0);
    // Creating the second tree switches the current root, so the same LOCK path now leads to
    // another file while held still keeps the first one locked.
    temp_dir other;
    ASSERT_EQ(sim_create(other.path, "mtd3 nor size=0x20000\n"), 0);
    plat_fd second(plat_lock_file(LOCK));
    EXPECT_GE(second.get(), 0) << strerror(errno);
}

TEST(RunLock, Refused)
{
    tree t;
    temp_dir outside;
    write_file(outside.file("target"), "keep");
    ASSERT_EQ(mkdir(t.dir.file("run").c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.file("target").c_str(), t.dir.file("run/link.lock").c_str()), 0);
    struct {
        const char *path;
        int err;
    } cases[] = {
        {"/run/link.lock", ELOOP},       // a link is never followed
        {"/tmp/brantle.lock", EINVAL},   // only the run-time folder
        {"/run/../etc/brantle.lock", EINVAL},
    };
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(plat_lock_file(c.path), -1) << c.path;
        EXPECT_EQ(errno, c.err) << c.path;
    }
    // Unchanged content shows that the refused call neither truncated nor wrote the file behind
    // the link.
    EXPECT_EQ(read_file(outside.file("target")), "keep");
}
