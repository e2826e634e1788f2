/* Counts the guest instructions a program executes under qemu-user: each
 * translation block adds its instruction count every time it runs, into a
 * counter of the guest thread (qemu's vCPU) that runs it, so that the
 * counts of several threads, such as the overlapped install's writer, do
 * not race. On an in-order core such as the device's ARMv5TE the count
 * follows the time far better than qemu's wall time, which also counts
 * translation and block dispatch.
 *
 *   cc -O2 -shared -fPIC -o insncount.so insncount.c
 *   qemu-arm -plugin ./insncount.so,out=COUNT PROGRAM ARGS
 *
 * COUNT then holds the count in decimal. Debian 12 ships qemu 7.2 without
 * its plugin header, so the few declarations of plugin API version 1 used
 * here are written out below, as that version defines them. */
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;
struct qemu_plugin_tb;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t, struct qemu_plugin_tb *);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void *userdata);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t, void *);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t, qemu_plugin_vcpu_tb_trans_cb_t);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb *, qemu_plugin_vcpu_udata_cb_t,
                                          enum qemu_plugin_cb_flags, void *userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t, qemu_plugin_udata_cb_t, void *);

#define EXPORTED __attribute__((visibility("default")))

EXPORTED int qemu_plugin_version = 1;

/* A counter a cache line for each vCPU; qemu-user numbers a new thread's
 * vCPU anew, and should two threads ever share a slot, the atomic adds
 * still keep the sum exact. */
#define SLOTS 256
static struct {
    uint64_t executed;
    char pad[56];
} slots[SLOTS];
static char count_path[4096] = "/dev/stderr";

static void on_exec(unsigned int vcpu_index, void *insns)
{
    __atomic_fetch_add(&slots[vcpu_index % SLOTS].executed, (uint64_t)(uintptr_t)insns, __ATOMIC_RELAXED);
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    uintptr_t insns = qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_cb(tb, on_exec, QEMU_PLUGIN_CB_NO_REGS, (void *)insns);
}

static void at_guest_exit(qemu_plugin_id_t id, void *unused)
{
    (void)id;
    (void)unused;
    FILE *f = fopen(count_path, "w");
    if (!f)
        return;
    uint64_t executed = 0;
    for (int i = 0; i < SLOTS; i++)
        executed += __atomic_load_n(&slots[i].executed, __ATOMIC_RELAXED);
    fprintf(f, "%" PRIu64 "\n", executed);
    fclose(f);
}

EXPORTED int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv)
{
    (void)info;
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "out=", 4) != 0)
            return -1;
        snprintf(count_path, sizeof count_path, "%s", argv[i] + 4);
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, at_guest_exit, NULL);
    return 0;
}
