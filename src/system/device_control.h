#pragma once
// Standalone mode: stopping the other processes, the keypad and DSP control
// files, the reboot sequence and running in the background.

// Writes text in one request (no NUL, no newline); 0, or -5 when the file
// cannot be opened. The write's own result is not looked at.
int proc_write(const char *path, const char *text);
// One read of up to size bytes; what the read returned, or -5.
int proc_read(const char *path, char *buf, int size);

void watchdog_write(const char *text);  // "/proc/keypad/watchdog"
void lcd_backlight(const char *text);   // "/proc/keypad/lcd_bklight"

constexpr int PROC_NAME_MAX = 256;
// The process name from /proc/<pid_dir>/cmdline; 0, or -14 when there is none.
int proc_name(const char *pid_dir, char name[PROC_NAME_MAX + 1]);
// 1 when the process is to be spared, 0 when it is to be stopped.
int proc_is_kept(const char *pid_dir, const char *const *list, int count);
// The names kill_others spares: "sh" and "-sh" match a name equal to them,
// the others any name that contains them.
constexpr int KEEP_LIST_COUNT = 7;
extern const char *const keep_list[KEEP_LIST_COUNT];

// One kill pass over /proc; 0, or -14 when /proc cannot be opened.
int kill_procs(const char *const *list, int count);
int kill_others();

// The reboot sequence; with wait set it does not return.
int reboot_device(int wait);
// Detaches into the background; returns 0 in the process that carries on
// (the parent ends with status 0), or -14 with errno kept when the fork
// failed and nothing carries on in the background.
int daemonize();
