/* The same stream, received by Aravis (an independent GigE Vision host), for side-by-side
 * figures with our socket grabber.
 *
 *   aravis_receiver CAMERA_ADDRESS FRAMES [packet|udp]
 *
 * Aravis receives through a packet socket with a memory-mapped ring when it may (as root): the
 * kernel then copies each packet into the ring in the softirq that receives it (on the veth
 * rig, mostly the sending camera's), which is not charged to this process. "udp" disables the packet socket, so Aravis reads a UDP socket like our
 * grabber does; "packet" (the default) leaves the choice to Aravis.
 *
 * Prints one line: delivered frames/s, the camera's frames/s (from the frames' timestamps), MB/s
 * of complete frames, complete %, resend counts and CPU seconds of this process per GB received. */
#include <arv.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

static double now_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static double cpu_s(void)
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

int main(int argc, char** argv)
{
    if (argc < 3 || (argc > 3 && strcmp(argv[3], "packet") != 0 && strcmp(argv[3], "udp") != 0)) {
        fprintf(stderr, "usage: aravis_receiver CAMERA_ADDRESS FRAMES [packet|udp]\n");
        return 2;
    }
    const int udp = argc > 3 && strcmp(argv[3], "udp") == 0;
    int frames = atoi(argv[2]);
    GError* e = NULL;
    ArvCamera* camera = arv_camera_new(argv[1], &e);
    if (!camera) {
        fprintf(stderr, "aravis_receiver: %s\n", e ? e->message : "no camera");
        return 1;
    }
    if (udp) arv_camera_gv_set_stream_options(camera, ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED);
    arv_camera_gv_set_packet_size(camera, 1500, &e);
    g_clear_error(&e);
    gint payload = arv_camera_get_payload(camera, &e);
    ArvStream* stream = arv_camera_create_stream(camera, NULL, NULL, &e);
    if (!stream) {
        fprintf(stderr, "aravis_receiver: %s\n", e ? e->message : "no stream");
        return 1;
    }
    g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_FIXED, "socket-buffer-size", 8 << 20,
                 "packet-resend", ARV_GV_STREAM_PACKET_RESEND_ALWAYS, NULL);
    for (int i = 0; i < 16; ++i) arv_stream_push_buffer(stream, arv_buffer_new(payload, NULL));
    double cpu0 = cpu_s();
    arv_camera_start_acquisition(camera, &e);
    int complete = 0, total = 0;
    size_t frame_bytes = 0;
    double first = 0, last = 0;
    guint64 first_stamp = 0, last_stamp = 0; /* ns, when the camera made the frame */
    int stamped = 0;
    while (total < frames) {
        ArvBuffer* b = arv_stream_timeout_pop_buffer(stream, 2000000);
        if (!b) break;
        last = now_s();
        if (total == 0) first = last;
        ++total;
        if (arv_buffer_get_timestamp(b)) {
            last_stamp = arv_buffer_get_timestamp(b);
            if (stamped++ == 0) first_stamp = last_stamp;
        }
        if (arv_buffer_get_status(b) == ARV_BUFFER_STATUS_SUCCESS) {
            ++complete;
            /* The camera's PayloadSize may be larger than a frame; count the image bytes. */
            frame_bytes = (size_t)arv_buffer_get_image_width(b) * arv_buffer_get_image_height(b) *
                          ARV_PIXEL_FORMAT_BIT_PER_PIXEL(arv_buffer_get_image_pixel_format(b)) / 8;
        }
        arv_stream_push_buffer(stream, b);
    }
    double cpu = cpu_s() - cpu0;
    arv_camera_stop_acquisition(camera, NULL);
    guint64 requests = arv_stream_get_info_uint64_by_name(stream, "n_resend_requests");
    guint64 resent = arv_stream_get_info_uint64_by_name(stream, "n_resent_packets");
    double span = last - first;
    double gb = (double)complete * frame_bytes / 1e9;
    /* The first frame only starts the clock. */
    double camera_span = (last_stamp - first_stamp) / 1e9;
    printf("%-13s frames=%d fps=%.1f camera_fps=%.1f MB/s=%.1f complete=%.2f%% resend_requests=%llu "
           "resend_packets=%llu cpu_s_per_GB=%.3f\n",
           udp ? "aravis-udp" : "aravis-packet", total, total > 1 ? (total - 1) / span : 0.0,
           camera_span > 0 ? (stamped - 1) / camera_span : 0.0,
           total > 1 ? (complete - 1) * (double)frame_bytes / span / 1e6 : 0.0,
           total ? 100.0 * complete / total : 0.0, (unsigned long long)requests, (unsigned long long)resent,
           gb > 0 ? cpu / gb : 0.0);
    g_object_unref(stream);
    g_object_unref(camera);
    return total == frames ? 0 : 1;
}
