/* Guest-side helper of scripts/kernel_check.sh, built static and run inside
 * the test kernel's initramfs, where busybox has no port or ppdev tools.
 *
 *   kcheck_helper mark N     write N to I/O port 0x37F: the emulated parallel
 *                            port logs the write but has no register there, so
 *                            it separates the cases in the device's log
 *   kcheck_helper hold DEV   claim DEV through ppdev and keep it until killed:
 *                            another program holding the port
 */
#include <fcntl.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <unistd.h>

static int mark(const char *arg) {
    const unsigned long value = strtoul(arg, NULL, 0);
    if (ioperm(0x37F, 1, 1) != 0) {
        perror("kcheck_helper: ioperm 0x37F");
        return 1;
    }
    outb((unsigned char)value, 0x37F);
    return 0;
}

static int hold(const char *device) {
    const int fd = open(device, O_RDWR);
    if (fd < 0) {
        perror(device);
        return 1;
    }
    if (ioctl(fd, PPCLAIM) != 0) {
        perror("kcheck_helper: PPCLAIM");
        return 1;
    }
    printf("holding %s\n", device);
    fflush(stdout);
    for (;;) pause();
}

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "mark") == 0) return mark(argv[2]);
    if (argc == 3 && strcmp(argv[1], "hold") == 0) return hold(argv[2]);
    fprintf(stderr, "usage: kcheck_helper mark N | hold DEVICE\n");
    return 2;
}
