/* The smallest host that writes a bank to the programmer, as a floor for the real one: the
 * same bytes on the wire as the application (the address selection, then per block "X \n"
 * and its 32 bytes in one write, then the acknowledgement awaited), with nothing else around
 * it. One poll and one read per reply, blocking otherwise.
 *
 *   grabador-bare-host DEVICE ADDRESS [IMAGE]
 *
 * IMAGE is a bank of 16384 bytes; without it, the bank the real-window measurement writes.
 * On success it prints one line of key=value fields:
 *   bare_host blocks=512 block_phase_ms=<wall time> cpu_ms=<user+system> cpu_share=<ratio>
 * covering the block phase only, from the first block's write to the last acknowledgement.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum
{
    bankSize = 16384,
    blockSize = 32,
    blocksPerBank = bankSize / blockSize,
    lineFeed = '\n',
    lastControlCode = 30, /* codes up to this one, the line feed aside, are no part of a line */
    maxLine = 256,
    identificationLimitMs = 3000,
    echoLimitMs = 2000,
    ackLimitMs = 2000,
};

static const char identificationTag[] = "PROM1";
static const char blockCommand[] = "X \n";

static double nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static double cpuMs(void)
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

static int openRaw(const char *path)
{
    const int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        close(fd);
        return -1;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Reply bytes already read but not yet used, so a read that brings more than one line loses
 * none of them. */
static char pending[4096];
static size_t pendingStart, pendingEnd;

/* The next reply line, without its line feed and control codes; 0 when none came within
 * limitMs or the device failed. */
static int readLine(int fd, char *line, int limitMs)
{
    const double deadline = nowMs() + limitMs;
    size_t length = 0;
    for (;;) {
        while (pendingStart < pendingEnd) {
            const unsigned char c = (unsigned char)pending[pendingStart++];
            if (c == lineFeed) {
                line[length] = '\0';
                return 1;
            }
            if (c > lastControlCode && length + 1 < maxLine)
                line[length++] = (char)c;
        }
        const double left = deadline - nowMs();
        if (left <= 0)
            return 0;
        struct pollfd in = {fd, POLLIN, 0};
        const int ready = poll(&in, 1, (int)left + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (in.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return 0;
        const ssize_t n = read(fd, pending, sizeof pending);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return 0;
        pendingStart = 0;
        pendingEnd = (size_t)n;
    }
}

static int writeAll(int fd, const char *bytes, size_t count)
{
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        bytes += n;
        count -= (size_t)n;
    }
    return 1;
}

static int loadImage(const char *path, unsigned char *bank)
{
    if (!path) {
        for (int i = 0; i < bankSize; ++i)
            bank[i] = (unsigned char)(i * 7 + 3);
        return 1;
    }
    FILE *file = fopen(path, "rb");
    if (!file)
        return 0;
    const size_t n = fread(bank, 1, bankSize, file);
    fclose(file);
    return n == bankSize;
}

static int fail(const char *what)
{
    fprintf(stderr, "grabador-bare-host: %s\n", what);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: grabador-bare-host DEVICE ADDRESS [IMAGE]\n");
        return 2;
    }
    static unsigned char bank[bankSize];
    if (!loadImage(argc > 3 ? argv[3] : NULL, bank))
        return fail("cannot read a bank of 16384 bytes from the image");
    const int fd = openRaw(argv[1]);
    if (fd < 0)
        return fail("cannot open the device raw at 115200 8N1");

    char line[maxLine];
    do {
        if (!readLine(fd, line, identificationLimitMs))
            return fail("no identification");
    } while (!strstr(line, identificationTag));

    char select[64];
    const int selectLength = snprintf(select, sizeof select, "DI %s\n", argv[2]);
    if (selectLength <= 0 || (size_t)selectLength >= sizeof select)
        return fail("address too long");
    if (!writeAll(fd, select, (size_t)selectLength))
        return fail("cannot send the address");
    do {
        if (!readLine(fd, line, echoLimitMs))
            return fail("no address echo");
    } while (strncmp(line, "DK", 2) != 0 || (line[2] != ' ' && line[2] != '\0'));

    const size_t commandLength = sizeof blockCommand - 1;
    char block[sizeof blockCommand - 1 + blockSize];
    memcpy(block, blockCommand, commandLength);
    const double startCpu = cpuMs();
    const double start = nowMs();
    for (int b = 0; b < blocksPerBank; ++b) {
        memcpy(block + commandLength, bank + b * blockSize, blockSize);
        if (!writeAll(fd, block, sizeof block))
            return fail("cannot send a block");
        do {
            if (!readLine(fd, line, ackLimitMs))
                return fail("no block acknowledgement");
        } while (strcmp(line, "x") != 0);
    }
    const double blockPhaseMs = nowMs() - start;
    const double cpu = cpuMs() - startCpu;
    printf("bare_host blocks=%d block_phase_ms=%.1f cpu_ms=%.2f cpu_share=%.5f\n", blocksPerBank,
           blockPhaseMs, cpu, cpu / blockPhaseMs);
    close(fd);
    return 0;
}
