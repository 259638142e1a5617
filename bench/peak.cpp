// Runs a command and reports its peak memory and temporary-file bytes:
//   bench-peak TMPDIR-PATH COMMAND [ARG...]
// writes "peak-rss-KiB peak-temp-KiB peak-sum-KiB" to file descriptor 3 (standard error when
// it is not open). The peak RSS is the kernel's (wait4); temporary-file bytes are sampled every
// 2 ms: the sizes of the regular files the process holds open below TMPDIR-PATH (also after
// their names are gone), summed; the peak sum adds the resident memory of the same sample (and
// is at least the peak RSS). Exits with the command's status.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

long long ResidentKiB(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return 0;
    long long size = 0, resident = 0;
    if (std::fscanf(f, "%lld %lld", &size, &resident) != 2)
        resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long long TempKiB(pid_t pid, const std::string& tmp)
{
    char dirPath[64];
    std::snprintf(dirPath, sizeof dirPath, "/proc/%d/fd", static_cast<int>(pid));
    DIR* d = opendir(dirPath);
    if (!d)
        return 0;
    long long bytes = 0;
    char link[4096];
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string fd = std::string(dirPath) + "/" + e->d_name;
        ssize_t n = readlink(fd.c_str(), link, sizeof link - 1);
        if (n <= 0)
            continue;
        link[n] = '\0';
        if (std::strncmp(link, tmp.c_str(), tmp.size()) != 0)
            continue;
        struct stat st;
        if (stat(fd.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            bytes += static_cast<long long>(st.st_size);
    }
    closedir(d);
    return bytes / 1024;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench-peak TMPDIR-PATH COMMAND [ARG...]\n");
        return 2;
    }
    std::string tmp = argv[1];
    char resolved[4096];
    if (realpath(tmp.c_str(), resolved))
        tmp = resolved;
    if (tmp.empty() || tmp.back() != '/')
        tmp += '/';
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    long long peakTemp = 0, peakSum = 0;
    int status = 0;
    struct rusage usage {};
    for (;;) {
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return 2;
        const long long temp = TempKiB(child, tmp);
        const long long sum = temp + ResidentKiB(child);
        if (temp > peakTemp)
            peakTemp = temp;
        if (sum > peakSum)
            peakSum = sum;
        struct timespec pause = {0, 2000000};
        nanosleep(&pause, nullptr);
    }
    const long long peakRss = usage.ru_maxrss;
    if (peakRss > peakSum)
        peakSum = peakRss; // a peak between two samples
    FILE* out = fdopen(3, "w");
    std::fprintf(out ? out : stderr, "%lld %lld %lld\n", peakRss, peakTemp, peakSum);
    if (out)
        std::fclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
