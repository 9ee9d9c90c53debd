/* What both GVSP benchmark receivers share (plain C, so that the Aravis receiver uses it too):
 * the clocks, delivery latency against the camera's send log, the byte check against the
 * simulated camera's pattern, and what the receiving threads and sockets were given, so that a
 * run shows the two receivers had the same socket buffer and priority.
 *
 * Delivery latency: the simulated camera (camsim --send-log FILE) appends "BLOCK_ID NS" per frame
 * when the frame's last packet left, on CLOCK_MONOTONIC, which every process of the machine
 * shares; a receiver stamps each complete frame when its consumer gets the buffer. */
#ifndef BENCH_GVSP_H
#define BENCH_GVSP_H

#include "camsim_scene.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static inline int64_t bench_now_ns(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* User and system CPU seconds of the whole process. */
static inline double bench_process_cpu_s(void) {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec * 1e-6;
}

/* Times the process's threads gave up the CPU to wait (each wait ends in a wake-up). */
static inline long bench_process_waits(void) {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

/* Frames the camera made from the first to the last block id delivered, lost ones included
 * (16-bit block ids go from 65535 to 1; an id older than the last is left out). */
struct bench_made {
    uint64_t last, steps;
    int seen;
};

static inline void bench_note_block(struct bench_made* m, uint64_t id) {
    if (m->seen && id != m->last) {
        if (id > m->last)
            m->steps += id - m->last;
        else if (m->last - id > 32768)
            m->steps += id + 65535 - m->last;
        else
            return;
    }
    m->last = id;
    m->seen = 1;
}

static inline uint64_t bench_frames_made(const struct bench_made* m) {
    return m->seen ? m->steps + 1 : 0;
}

/* Frames per second over one window of the camera's own clock: from the making of the first
 * delivered frame that carries the camera's timestamp to the making of the last one. Over that
 * window the camera made `made` frames (block id steps, lost ones included) and the receiver
 * delivered `delivered` (complete or not): the receiver's rate can then never exceed the
 * camera's, whatever it delivered late at the start (its first frame held up while the camera
 * went on) or early at the end. Both rates are of the camera's frames as the camera made them,
 * not of the receiver's delivery times. */
struct bench_rates {
    struct bench_made made;
    uint64_t delivered, complete;
    int stamped;
    uint64_t first_stamp, last_stamp; /* camera ticks */
    /* bench_frames_made, deliveries and complete deliveries as counted at those two frames */
    uint64_t first_made, last_made, first_delivered, last_delivered, first_complete, last_complete;
};

/* Notes a delivered frame (complete or not), in delivery order; `has_stamp`: it carried the
 * camera's timestamp (its leader arrived). */
static inline void bench_note_frame(struct bench_rates* r, uint64_t block_id, int complete,
                                    int has_stamp, uint64_t stamp) {
    bench_note_block(&r->made, block_id);
    ++r->delivered;
    if (complete) ++r->complete;
    if (!has_stamp) return;
    r->last_stamp = stamp;
    r->last_made = bench_frames_made(&r->made);
    r->last_delivered = r->delivered;
    r->last_complete = r->complete;
    if (r->stamped++ == 0) {
        r->first_stamp = stamp;
        r->first_made = r->last_made;
        r->first_delivered = r->last_delivered;
        r->first_complete = r->last_complete;
    }
}

struct bench_frame_figures {
    double fps;          /* frames delivered (complete or not) per second of the window */
    double camera_fps;   /* frames the camera made per second of the window */
    double complete_fps; /* complete frames delivered per second of the window */
    uint64_t made;       /* frames made from the first to the last block id delivered */
    double complete_of_delivered, complete_of_made; /* % */
};

/* The figures of the frames noted; rates are 0 without two stamped frames or the tick
 * frequency. */
static inline struct bench_frame_figures bench_figures(const struct bench_rates* r,
                                                       double ticks_per_second) {
    struct bench_frame_figures f = {0, 0, 0, bench_frames_made(&r->made), 0, 0};
    if (r->delivered) f.complete_of_delivered = 100.0 * r->complete / r->delivered;
    if (f.made) f.complete_of_made = 100.0 * r->complete / f.made;
    if (r->stamped < 2 || ticks_per_second <= 0 || r->last_stamp <= r->first_stamp) return f;
    const double window = (double)(r->last_stamp - r->first_stamp) / ticks_per_second;
    f.fps = (double)(r->last_delivered - r->first_delivered) / window;
    f.camera_fps = (double)(r->last_made - r->first_made) / window;
    f.complete_fps = (double)(r->last_complete - r->first_complete) / window;
    return f;
}

/* The first fields of every receiver's line (with a blank after them): its name, frames
 * delivered, the rates, MB/s of complete frames of `frame_bytes` and the complete shares. */
static inline void bench_print_frames(const char* name, const struct bench_rates* r,
                                      double ticks_per_second, double frame_bytes) {
    const struct bench_frame_figures f = bench_figures(r, ticks_per_second);
    printf(
        "%-13s frames=%llu fps=%.1f camera_fps=%.1f MB/s=%.1f complete_of_delivered=%.2f%% "
        "made=%llu complete_of_made=%.2f%% ",
        name, (unsigned long long)r->delivered, f.fps, f.camera_fps,
        f.complete_fps * frame_bytes / 1e6, f.complete_of_delivered, (unsigned long long)f.made,
        f.complete_of_made);
}

/* Complete frames as delivered: block id and CLOCK_MONOTONIC ns. */
struct bench_deliveries {
    size_t n, cap;
    uint64_t* id;
    int64_t* ns;
};

static inline void bench_note_delivery(struct bench_deliveries* d, uint64_t block_id, int64_t ns) {
    if (d->n == d->cap) {
        d->cap = d->cap ? 2 * d->cap : 1024;
        d->id = (uint64_t*)realloc(d->id, d->cap * sizeof *d->id);
        d->ns = (int64_t*)realloc(d->ns, d->cap * sizeof *d->ns);
        if (!d->id || !d->ns) {
            fprintf(stderr, "bench: out of memory\n");
            exit(1);
        }
    }
    d->id[d->n] = block_id;
    d->ns[d->n] = ns;
    ++d->n;
}

struct bench_sent {
    uint64_t id;
    int64_t ns;
};

static int bench_sent_order(const void* a, const void* b) {
    const struct bench_sent* x = (const struct bench_sent*)a;
    const struct bench_sent* y = (const struct bench_sent*)b;
    if (x->id != y->id) return x->id < y->id ? -1 : 1;
    return x->ns < y->ns ? -1 : x->ns > y->ns;
}

static int bench_double_order(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

/* Latency of each delivered frame: delivery time less the send time of the same block id, the
 * latest one sent before the delivery (a long run's 16-bit ids come round again). Sets p50 and
 * p99 in milliseconds; returns how many frames were matched. The camera writes a frame's line
 * just after its last packet, possibly after the receiver had it: the log is read again for a
 * while until every frame is in it. */
static inline size_t bench_latency(const struct bench_deliveries* d, const char* log_path,
                                   double* p50_ms, double* p99_ms) {
    *p50_ms = *p99_ms = 0;
    if (!log_path || d->n == 0) return 0;
    double* lat = (double*)malloc(d->n * sizeof *lat);
    struct bench_sent* sent = NULL;
    size_t matched = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        FILE* f = fopen(log_path, "r");
        if (!f) {
            fprintf(stderr, "bench: cannot read the send log %s\n", log_path);
            break;
        }
        size_t n = 0, cap = 0;
        unsigned long long id;
        long long ns;
        while (fscanf(f, "%llu %lld", &id, &ns) == 2) {
            if (n == cap) {
                cap = cap ? 2 * cap : 4096;
                sent = (struct bench_sent*)realloc(sent, cap * sizeof *sent);
            }
            sent[n].id = id;
            sent[n].ns = ns;
            ++n;
        }
        fclose(f);
        qsort(sent, n, sizeof *sent, bench_sent_order);
        matched = 0;
        for (size_t i = 0; i < d->n; ++i) {
            /* the last entry with this id sent before the delivery */
            size_t lo = 0, hi = n;
            while (lo < hi) {
                size_t mid = (lo + hi) / 2;
                if (sent[mid].id < d->id[i] ||
                    (sent[mid].id == d->id[i] && sent[mid].ns <= d->ns[i]))
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo > 0 && sent[lo - 1].id == d->id[i])
                lat[matched++] = (d->ns[i] - sent[lo - 1].ns) / 1e6;
        }
        if (matched == d->n) break;
        usleep(50000);
    }
    if (matched > 0) {
        qsort(lat, matched, sizeof *lat, bench_double_order);
        *p50_ms = lat[(matched - 1) / 2];
        *p99_ms = lat[(size_t)((matched - 1) * 0.99 + 0.5)];
    }
    free(sent);
    free(lat);
    return matched;
}

/* Whether `data` holds the simulated camera's frame of this block id (default scene). */
static inline int bench_frame_exact(uint64_t block_id, const uint8_t* data, size_t size) {
    /* The range half is the same in every frame: made once, as the camera makes it. Made
       again per frame it would cost the checking thread several times what receiving costs,
       and the receiver's CPU figure, which leaves the check out, would carry its noise. */
    static uint8_t* expected = NULL;
    static struct camsim_scene scene;
    if (!expected) {
        camsim_scene_default(&scene);
        expected = (uint8_t*)malloc(camsim_frame_size(&scene));
        if (!expected) return 0;
        camsim_fill_range(&scene, expected);
    }
    const size_t half = camsim_frame_size(&scene) / 2;
    if (size != 2 * half) return 0;
    camsim_fill_intensity(&scene, expected, block_id, expected + half);
    return memcmp(expected, data, size) == 0;
}

/* The highest scheduling of this process's threads, as "fifo11", "rr5" or "nice-5". */
static inline void bench_thread_priority(char* out, size_t size) {
    int best_rt = 0, best_policy = SCHED_OTHER, best_nice = 40;
    DIR* dir = opendir("/proc/self/task");
    struct dirent* e;
    while (dir && (e = readdir(dir)) != NULL) {
        pid_t tid = (pid_t)atoi(e->d_name);
        if (tid <= 0) continue;
        int policy = sched_getscheduler(tid);
        struct sched_param p;
        if ((policy == SCHED_FIFO || policy == SCHED_RR) && sched_getparam(tid, &p) == 0) {
            if (p.sched_priority > best_rt) {
                best_rt = p.sched_priority;
                best_policy = policy;
            }
        } else {
            int nice = getpriority(PRIO_PROCESS, (id_t)tid);
            if (nice < best_nice) best_nice = nice;
        }
    }
    if (dir) closedir(dir);
    if (best_rt > 0)
        snprintf(out, size, "%s%d", best_policy == SCHED_RR ? "rr" : "fifo", best_rt);
    else
        snprintf(out, size, "nice%d", best_nice);
}

/* The next IPv4 UDP socket among the process's descriptors (`dir`: /proc/self/fd): its
 * descriptor, with its local port in `port`; -1 when there is none left. */
static inline int bench_next_udp_socket(DIR* dir, uint16_t* port) {
    struct dirent* e;
    while (dir && (e = readdir(dir)) != NULL) {
        int fd = atoi(e->d_name);
        struct sockaddr_in a;
        socklen_t len = sizeof a;
        int type = 0;
        socklen_t tlen = sizeof type;
        if (fd <= 2 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) != 0 ||
            type != SOCK_DGRAM || getsockname(fd, (struct sockaddr*)&a, &len) != 0 ||
            a.sin_family != AF_INET)
            continue;
        *port = ntohs(a.sin_port);
        return fd;
    }
    return -1;
}

static inline int bench_socket_buffer_bytes(int fd) {
    int now = 0;
    socklen_t len = sizeof now;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &now, &len);
    return now;
}

/* Applies SO_RCVBUFFORCE (bytes; 0: leaves it) to the process's UDP socket bound to `port` and
 * returns its receive buffer as the kernel reports it (twice what was asked for), in kB. */
static inline int bench_stream_socket_buffer(uint16_t port, int bytes) {
    int found = -1, fd;
    uint16_t at = 0;
    DIR* dir = opendir("/proc/self/fd");
    while ((fd = bench_next_udp_socket(dir, &at)) >= 0) {
        if (at != port) continue;
        if (bytes > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
        found = bench_socket_buffer_bytes(fd) >> 10;
    }
    if (dir) closedir(dir);
    return found;
}

/* The local port of the process's UDP socket with the largest receive buffer (its stream
 * socket, when the receiver's library hides which one that is); 0 when there is none. */
static inline uint16_t bench_largest_udp_socket_port(void) {
    uint16_t port = 0, at = 0;
    int largest = -1, fd;
    DIR* dir = opendir("/proc/self/fd");
    while ((fd = bench_next_udp_socket(dir, &at)) >= 0) {
        const int size = bench_socket_buffer_bytes(fd);
        if (size > largest) {
            largest = size;
            port = at;
        }
    }
    if (dir) closedir(dir);
    return port;
}

/* Datagrams the kernel dropped at the UDP socket bound to `port` because its receive buffer was
 * full (the last column of /proc/self/net/udp); -1 when no such socket is found. */
static inline long bench_socket_drops(uint16_t port) {
    FILE* f = fopen("/proc/self/net/udp", "r");
    if (!f) return -1;
    char line[512];
    long drops = -1;
    if (!fgets(line, sizeof line, f)) line[0] = 0; /* the column names */
    while (fgets(line, sizeof line, f)) {
        unsigned local_port = 0;
        if (sscanf(line, " %*d: %*x:%x", &local_port) != 1 || local_port != port) continue;
        /* the last field; the kernel pads each line with blanks */
        const char* last = NULL;
        for (char* t = strtok(line, " \n"); t; t = strtok(NULL, " \n"))
            last = t;
        if (last) drops = atol(last);
    }
    fclose(f);
    return drops;
}

#endif
