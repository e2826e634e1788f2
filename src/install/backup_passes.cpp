#include "install/backup_passes.h"

const backup_pass BACKUP_PASSES[BACKUP_COUNT] = {
    {"fwup_bk_kernel", 7, 5, "kernel backup start\n", "kernel backup end\n",
     "kernel backup skipped,no block with id 7\n",
     "kernel backup skipped,its block did not pass the check\n"},
    {"fwup_bk_rfs", 8, 6, "rfs backup start.\n", "rfs backup end.\n",
     "rfs backup skipped,no block with id 8.\n",
     "rfs backup skipped,its block did not pass the check.\n"},
};
