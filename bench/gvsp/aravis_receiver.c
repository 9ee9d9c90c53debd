/* The same stream, received by Aravis (an independent GigE Vision host), for side-by-side
 * figures with our socket grabber.
 *
 *   aravis_receiver CAMERA_ADDRESS FRAMES [packet|udp] [--packet-size N] [--socket-buffer-kb N]
 *                   [--send-log FILE] [--check] [--priority fifoN]
 *
 * Aravis receives through a packet socket with a memory-mapped ring when it may (as root): the
 * kernel then copies each packet into the ring in the softirq that receives it (on the veth
 * rig, mostly the sending camera's), which is not charged to this process. "udp" disables the
 * packet socket, so Aravis reads a UDP socket like our grabber does; "packet" (the default)
 * leaves the choice to Aravis.
 *
 * For a fair comparison the stream socket gets the receive buffer our grabber asks for (with
 * SO_RCVBUFFORCE, as ours does: Aravis's own request is capped by net.core.rmem_max), and
 * "--priority fifoN" gives Aravis's receive thread the real-time priority ours takes.
 *
 * Prints one line: frames/s delivered and made by the camera over one window of the camera's
 * clock (bench_gvsp.h), MB/s of complete frames, complete % of the frames delivered and of the
 * frames made, resend counts, CPU seconds of this process per GB of complete frames, delivery
 * latency (with the camera's --send-log) and what the receiver was given. --check compares
 * every complete frame with the simulated camera's pattern, its CPU time left out. */
#include "bench_gvsp.h"

#include <arv.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int g_priority = 0; /* SCHED_FIFO priority of the receive thread; 0: left alone */

static void stream_callback(void* user, ArvStreamCallbackType type, ArvBuffer* buffer) {
    (void)user;
    (void)buffer;
    if (type == ARV_STREAM_CALLBACK_TYPE_INIT && g_priority > 0) {
        struct sched_param p;
        memset(&p, 0, sizeof p);
        p.sched_priority = g_priority;
        if (sched_setscheduler(0, SCHED_FIFO, &p) != 0)
            fprintf(stderr, "aravis_receiver: the receive thread keeps its priority\n");
    }
}

static int usage(void) {
    fprintf(stderr,
            "usage: aravis_receiver CAMERA_ADDRESS FRAMES [packet|udp] [--packet-size N] "
            "[--socket-buffer-kb N] [--send-log FILE] [--check] [--priority fifoN]\n");
    return 2;
}

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    int frames = atoi(argv[2]);
    int udp = 0, check = 0, packet_size = 1500, socket_kb = 8192;
    const char* send_log = NULL;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "udp") == 0)
            udp = 1;
        else if (strcmp(argv[i], "packet") == 0)
            udp = 0;
        else if (strcmp(argv[i], "--check") == 0)
            check = 1;
        else if (i + 1 >= argc)
            return usage();
        else if (strcmp(argv[i], "--packet-size") == 0)
            packet_size = atoi(argv[++i]);
        else if (strcmp(argv[i], "--socket-buffer-kb") == 0)
            socket_kb = atoi(argv[++i]);
        else if (strcmp(argv[i], "--send-log") == 0)
            send_log = argv[++i];
        else if (strcmp(argv[i], "--priority") == 0) {
            ++i;
            g_priority = strncmp(argv[i], "fifo", 4) == 0 ? atoi(argv[i] + 4) : 0;
        } else
            return usage();
    }
    GError* e = NULL;
    ArvCamera* camera = arv_camera_new(argv[1], &e);
    if (!camera) {
        fprintf(stderr, "aravis_receiver: %s\n", e ? e->message : "no camera");
        return 1;
    }
    if (udp) arv_camera_gv_set_stream_options(camera, ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED);
    arv_camera_gv_set_packet_size(camera, packet_size, &e);
    g_clear_error(&e);
    gint payload = arv_camera_get_payload(camera, &e);
    ArvStream* stream = arv_camera_create_stream(camera, stream_callback, NULL, &e);
    if (!stream) {
        fprintf(stderr, "aravis_receiver: %s\n", e ? e->message : "no stream");
        return 1;
    }
    g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_FIXED, "socket-buffer-size",
                 socket_kb << 10, "packet-resend", ARV_GV_STREAM_PACKET_RESEND_ALWAYS, NULL);
    const guint16 port = arv_gv_stream_get_port(ARV_GV_STREAM(stream));
    bench_stream_socket_buffer(port, socket_kb << 10);
    for (int i = 0; i < 16; ++i)
        arv_stream_push_buffer(stream, arv_buffer_new(payload, NULL));
    double cpu0 = bench_process_cpu_s();
    long waits0 = bench_process_waits();
    arv_camera_start_acquisition(camera, &e);
    int byte_errors = 0;
    size_t frame_bytes = 0;
    double check_cpu = 0;
    struct bench_deliveries delivered = {0, 0, NULL, NULL};
    struct bench_rates rates;
    memset(&rates, 0, sizeof rates);
    char priority[32] = "";
    while (rates.delivered < (uint64_t)frames) {
        ArvBuffer* b = arv_stream_timeout_pop_buffer(stream, 2000000);
        if (!b) break;
        const int64_t now = bench_now_ns(CLOCK_MONOTONIC);
        if (rates.delivered == 0) {
            bench_thread_priority(priority, sizeof priority);
            /* Aravis sets its own size when the stream starts: ours again over it. */
            bench_stream_socket_buffer(port, socket_kb << 10);
        }
        const int whole = arv_buffer_get_status(b) == ARV_BUFFER_STATUS_SUCCESS;
        /* ns, when the camera made the frame (0: its leader was lost) */
        const guint64 stamp = arv_buffer_get_timestamp(b);
        bench_note_frame(&rates, arv_buffer_get_frame_id(b), whole, stamp != 0, stamp);
        if (whole) {
            bench_note_delivery(&delivered, arv_buffer_get_frame_id(b), now);
            /* The camera's PayloadSize may be larger than a frame; count the image bytes. */
            frame_bytes = (size_t)arv_buffer_get_image_width(b) * arv_buffer_get_image_height(b) *
                          ARV_PIXEL_FORMAT_BIT_PER_PIXEL(arv_buffer_get_image_pixel_format(b)) / 8;
            if (check) {
                int64_t c0 = bench_now_ns(CLOCK_THREAD_CPUTIME_ID);
                size_t size = 0;
                const void* data = arv_buffer_get_data(b, &size);
                if (!bench_frame_exact(arv_buffer_get_frame_id(b), (const uint8_t*)data,
                                       frame_bytes))
                    ++byte_errors;
                check_cpu += (bench_now_ns(CLOCK_THREAD_CPUTIME_ID) - c0) / 1e9;
            }
        }
        arv_stream_push_buffer(stream, b);
    }
    double cpu = bench_process_cpu_s() - cpu0 - check_cpu;
    long waits = bench_process_waits() - waits0;
    int rcvbuf_kb = bench_stream_socket_buffer(port, 0);
    arv_camera_stop_acquisition(camera, NULL);
    guint64 requested = arv_stream_get_info_uint64_by_name(stream, "n_resend_requests");
    guint64 resent = arv_stream_get_info_uint64_by_name(stream, "n_resent_packets");
    guint64 underruns = arv_stream_get_info_uint64_by_name(stream, "n_underruns");
    double p50 = 0, p99 = 0;
    size_t timed = bench_latency(&delivered, send_log, &p50, &p99);
    double gb = (double)rates.complete * frame_bytes / 1e9;
    char errors[24];
    if (check)
        snprintf(errors, sizeof errors, "%d", byte_errors);
    else
        snprintf(errors, sizeof errors, "unchecked");
    bench_print_frames(udp ? "aravis-udp" : "aravis-packet", &rates, 1e9, (double)frame_bytes);
    printf(
        "requested_packets=%llu resent_received=%llu cpu_s_per_GB=%.3f latency_ms_p50=%.2f "
        "latency_ms_p99=%.2f timed=%zu byte_errors=%s rcvbuf_kB=%d prio=%s underruns=%llu "
        "waits_per_frame=%.1f\n",
        (unsigned long long)requested, (unsigned long long)resent, gb > 0 ? cpu / gb : 0.0, p50,
        p99, timed, errors, rcvbuf_kb, priority, (unsigned long long)underruns,
        rates.delivered ? (double)waits / rates.delivered : 0.0);
    free(delivered.id);
    free(delivered.ns);
    g_object_unref(stream);
    g_object_unref(camera);
    return rates.delivered == (uint64_t)frames ? 0 : 1;
}
