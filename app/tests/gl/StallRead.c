/* A reader that never returns, for the tests that start the program: preloaded into it
 * (LD_PRELOAD), every read of the file named by ZEVRA_STALL_READ_OF blocks for good, whatever
 * opened it and whichever of the C library's reading calls the reader uses (read, pread, readv,
 * preadv, fread, fgetc, getc, fgets), as a reader stuck inside a library does. The file is known by
 * its device and inode, so a second name or a duplicated descriptor stalls too. The first read
 * that stalls creates the file named by ZEVRA_STALL_MARKER, so the test knows the program is
 * stuck there. With ZEVRA_STALL_PART_READS_IN naming a folder instead, the reads of the part files
 * in it (hidden names ending in ".part", whose names the test cannot know beforehand) stall: the
 * program gets stuck while it writes. Signals still reach the stuck thread; it goes back to
 * waiting after each. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

/* Macros of the C library's headers under optimisation; the functions are what is replaced. */
#undef fread_unlocked
#undef fgetc
#undef getc

static ssize_t (*nextRead)(int, void*, size_t);
static ssize_t (*nextPread)(int, void*, size_t, off_t);
static ssize_t (*nextPread64)(int, void*, size_t, off64_t);
static ssize_t (*nextReadv)(int, const struct iovec*, int);
static ssize_t (*nextPreadv)(int, const struct iovec*, int, off_t);
static ssize_t (*nextPreadv64)(int, const struct iovec*, int, off64_t);
static size_t (*nextFread)(void*, size_t, size_t, FILE*);
static size_t (*nextFreadUnlocked)(void*, size_t, size_t, FILE*);
static int (*nextFgetc)(FILE*);
static int (*nextGetc)(FILE*);
static char* (*nextFgets)(char*, int, FILE*);

static pthread_once_t once = PTHREAD_ONCE_INIT;
static int haveTarget = 0;
static dev_t targetDevice;
static ino_t targetInode;

static const char* partFolder;
static size_t partFolderSize;

static void findTarget(void)
{
    nextRead = dlsym(RTLD_NEXT, "read");
    nextPread = dlsym(RTLD_NEXT, "pread");
    nextPread64 = dlsym(RTLD_NEXT, "pread64");
    nextReadv = dlsym(RTLD_NEXT, "readv");
    nextPreadv = dlsym(RTLD_NEXT, "preadv");
    nextPreadv64 = dlsym(RTLD_NEXT, "preadv64");
    nextFread = dlsym(RTLD_NEXT, "fread");
    nextFreadUnlocked = dlsym(RTLD_NEXT, "fread_unlocked");
    nextFgetc = dlsym(RTLD_NEXT, "fgetc");
    nextGetc = dlsym(RTLD_NEXT, "getc");
    nextFgets = dlsym(RTLD_NEXT, "fgets");
    const char* path = getenv("ZEVRA_STALL_READ_OF");
    struct stat info;
    if (path && *path && stat(path, &info) == 0) {
        targetDevice = info.st_dev;
        targetInode = info.st_ino;
        haveTarget = 1;
    }
    partFolder = getenv("ZEVRA_STALL_PART_READS_IN");
    if (partFolder && !*partFolder)
        partFolder = NULL;
    partFolderSize = partFolder ? strlen(partFolder) : 0;
}

/* Whether fd reads a part file of partFolder. */
static int readsAPartFile(int fd)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = 0;
    if ((size_t)n <= partFolderSize + 1 || strncmp(path, partFolder, partFolderSize) != 0 || path[partFolderSize] != '/')
        return 0;
    const char* name = path + partFolderSize + 1;
    const size_t nameSize = strlen(name);
    return name[0] == '.' && !strchr(name, '/') && nameSize > 5 && strcmp(name + nameSize - 5, ".part") == 0;
}

static void stallOn(int fd)
{
    pthread_once(&once, findTarget);
    if (fd < 0)
        return;
    struct stat info;
    const int theTarget = haveTarget && fstat(fd, &info) == 0 && info.st_dev == targetDevice && info.st_ino == targetInode;
    if (!theTarget && !(partFolder && readsAPartFile(fd)))
        return;
    const char* marker = getenv("ZEVRA_STALL_MARKER");
    if (marker && *marker) {
        const int m = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (m >= 0)
            close(m);
    }
    for (;;)
        pause();
}

static void stallOnStream(FILE* stream)
{
    if (stream)
        stallOn(fileno(stream));
}

ssize_t read(int fd, void* buffer, size_t size)
{
    stallOn(fd);
    return nextRead(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset)
{
    stallOn(fd);
    return nextPread(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset)
{
    stallOn(fd);
    return nextPread64(fd, buffer, size, offset);
}

ssize_t readv(int fd, const struct iovec* parts, int count)
{
    stallOn(fd);
    return nextReadv(fd, parts, count);
}

ssize_t preadv(int fd, const struct iovec* parts, int count, off_t offset)
{
    stallOn(fd);
    return nextPreadv(fd, parts, count, offset);
}

ssize_t preadv64(int fd, const struct iovec* parts, int count, off64_t offset)
{
    stallOn(fd);
    return nextPreadv64(fd, parts, count, offset);
}

size_t fread(void* buffer, size_t size, size_t count, FILE* stream)
{
    stallOnStream(stream);
    return nextFread(buffer, size, count, stream);
}

size_t fread_unlocked(void* buffer, size_t size, size_t count, FILE* stream)
{
    stallOnStream(stream);
    return nextFreadUnlocked(buffer, size, count, stream);
}

int fgetc(FILE* stream)
{
    stallOnStream(stream);
    return nextFgetc(stream);
}

int getc(FILE* stream)
{
    stallOnStream(stream);
    return nextGetc(stream);
}

char* fgets(char* text, int size, FILE* stream)
{
    stallOnStream(stream);
    return nextFgets(text, size, stream);
}
