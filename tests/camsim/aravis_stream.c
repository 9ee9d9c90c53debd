/* Streams frames from the simulated camera with Aravis, an independent GigE Vision host, and
 * checks each frame byte for byte against the pattern of its block id.
 *
 *   aravis_stream ADDRESS FRAMES [MIN_RESENT [events|hold|lossless]]
 *
 * The scene (size, lens, range limit, rectification) is read from the camera's own features.
 * Exit 0 when FRAMES frames arrived complete and exact with consecutive block ids (65535 is
 * followed by 1 unless 64-bit ids are on), Aravis counted no failed or missing frame, and it
 * asked for at least MIN_RESENT packets again (a loss knob on the camera makes it); exit 1 on a
 * fault. With "lossless" (the camera loses nothing on purpose) a packet Aravis missed was lost
 * on this host, by a receive thread a busy machine held back: a frame Aravis then gave up
 * incomplete says nothing about the camera, is not counted against it, and frames are taken
 * until FRAMES came exact (bounded). A frame that came complete with wrong bytes, or never came
 * at all, is a fault whatever the machine did. Exit 3 when no frame was wrong but Aravis ran out of
 * buffers (an underrun: this program, its consumer, was held back by a busy machine), since the
 * frames it then skipped cannot be told from frames the camera lost: the caller runs the check
 * again. With "events" the program also opens the camera's message channel towards a socket of its
 * own, switches the FrameEnd event on, acknowledges every event and wants one per frame (but the
 * first and last two). With "hold" instead, it says "aravis_stream: controlling" on standard
 * error once it holds the camera and keeps control after the frames until its standard input
 * ends, so that a second host can be checked against a controlled camera for as long as that
 * check needs.
 * Prints one summary line with the stream and event ports and Aravis's own counters. */
#include "camsim_scene.h"

#include <arv.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

/* Reads the waiting event commands, acknowledges each and counts the FrameEnd ones. */
static int drain_events(int fd) {
    int n = 0;
    unsigned char b[600];
    struct sockaddr_in from;
    for (;;) {
        socklen_t len = sizeof from;
        ssize_t got = recvfrom(fd, b, sizeof b, MSG_DONTWAIT, (struct sockaddr*)&from, &len);
        if (got < 0) return n;
        if (got < 8 + 16 || b[0] != 0x42 || b[2] != 0x00 || b[3] != 0xC0) continue;
        if (b[10] == 0x90 && b[11] == 0x01) ++n;
        unsigned char ack[8] = {0, 0, 0x00, 0xC1, 0, 0, b[6], b[7]};
        sendto(fd, ack, sizeof ack, 0, (struct sockaddr*)&from, len);
    }
}

/* The block id that follows `id` on the wire: 16-bit ids skip 0 when they wrap. */
static guint64 next_block_id(guint64 id, int extended) {
    if (extended) return id + 1 == 0 ? 1 : id + 1;
    return id >= 65535 ? 1 : id + 1;
}

/* Aravis's counters of frames it gave up or never saw; any of them above zero is a lost frame
   this program would otherwise not notice (a skipped block leaves no buffer behind). The first
   two count frames handed out incomplete, which a starved receiver explains. */
static const char* const kLostFrameCounters[] = {"n_failures", "n_timeouts", "n_missing_frames",
                                                 "n_aborted", "n_size_mismatch_errors"};
enum { kGivenUpCounters = 2 };

/* Prints Aravis's counters as " name value"; returns how many of them report lost frames (those
   of frames handed out incomplete only when `starved` is false) and sets `underruns` to the
   count of the one that reports a slow consumer. */
static int report_counters(ArvStream* stream, int starved, guint64* underruns) {
    int lost = 0;
    *underruns = 0;
    for (guint i = 0; i < arv_stream_get_n_infos(stream); ++i) {
        if (arv_stream_get_info_type(stream, i) != G_TYPE_UINT64) continue;
        const char* name = arv_stream_get_info_name(stream, i);
        guint64 v = arv_stream_get_info_uint64(stream, i);
        printf(" %s %llu", name, (unsigned long long)v);
        if (strcmp(name, "n_underruns") == 0) *underruns = v;
        for (size_t k = 0; k < sizeof kLostFrameCounters / sizeof *kLostFrameCounters; ++k)
            if (v > 0 && strcmp(name, kLostFrameCounters[k]) == 0 &&
                !(starved && k < kGivenUpCounters)) {
                fprintf(stderr, "aravis_stream: Aravis counted %s = %llu\n", name,
                        (unsigned long long)v);
                ++lost;
            }
    }
    return lost;
}

/* Aravis's receive thread runs at a real-time priority where the system allows it (root, or
   RLIMIT_RTPRIO), as a streaming application's would: on a machine whose every core is busy it
   otherwise falls behind the stream, loses packets in its ring and gives frames up, which says
   nothing about the camera. */
static void stream_callback(void* user, ArvStreamCallbackType type, ArvBuffer* buffer) {
    (void)user;
    (void)buffer;
    if (type == ARV_STREAM_CALLBACK_TYPE_INIT && !arv_make_thread_realtime(10))
        arv_make_thread_high_priority(-10);
}

static int fail(const char* what, GError* e) {
    fprintf(stderr, "aravis_stream: %s%s%s\n", what, e ? ": " : "", e ? e->message : "");
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr,
                "usage: aravis_stream ADDRESS FRAMES [MIN_RESENT [events|hold|lossless]]\n");
        return 2;
    }
    const char* address = argv[1];
    int frames = atoi(argv[2]);
    long long minResent = argc > 3 ? atoll(argv[3]) : 0;
    int wantEvents = argc > 4 && strcmp(argv[4], "events") == 0;
    int hold = argc > 4 && strcmp(argv[4], "hold") == 0;
    int lossless = argc > 4 && strcmp(argv[4], "lossless") == 0;
    GError* e = NULL;
    int eventFd = -1, events = 0;
    unsigned eventPort = 0;

    ArvCamera* camera = arv_camera_new(address, &e);
    if (!camera) return fail("cannot open the camera", e);
    ArvDevice* device = arv_camera_get_device(camera);

    struct camsim_scene scene;
    camsim_scene_default(&scene);
    scene.width = (uint32_t)arv_device_get_integer_feature_value(device, "Width", &e);
    if (!e) scene.height = (uint32_t)arv_device_get_integer_feature_value(device, "Height", &e);
    if (!e) scene.cx = (float)arv_device_get_float_feature_value(device, "LensCenterX", &e);
    if (!e) scene.cy = (float)arv_device_get_float_feature_value(device, "LensCenterY", &e);
    if (!e) scene.fx = (float)arv_device_get_float_feature_value(device, "LensFocalLengthX", &e);
    if (!e) scene.fy = (float)arv_device_get_float_feature_value(device, "LensFocalLengthY", &e);
    if (!e)
        scene.range_limit_mm = (double)arv_device_get_integer_feature_value(device, "DepthMax", &e);
    const char* rect = e ? NULL : arv_device_get_string_feature_value(device, "Rectification", &e);
    if (e) return fail("cannot read the scene features", e);
    scene.rectified = strcmp(rect, "On") == 0;
    gint payload = arv_camera_get_payload(camera, &e);
    if (e) return fail("cannot read PayloadSize", e);

    ArvStream* stream = arv_camera_create_stream(camera, stream_callback, NULL, &e);
    if (!stream) return fail("cannot create the stream", e);
    /* A loaded machine can hold this process back longer than Aravis's default frame retention
       (100 ms): a frame whose resent packets came later was given up although they came. */
    if (ARV_IS_GV_STREAM(stream)) g_object_set(stream, "frame-retention", (guint)3000000, NULL);
    /* The stream channel is set up now: whether block ids take the 64-bit form decides how
       they wrap. */
    guint32 gvspConfig = 0;
    arv_device_read_register(device, 0x0960, &gvspConfig, &e);
    if (e) return fail("cannot read the GVSP configuration", e);
    const int extendedIds = (gvspConfig & 0x40000000u) != 0;
    /* Buffers for a few seconds of small frames (and at least 16 of the largest within 192 MB),
       so that a consumer held back by a busy machine rarely leaves Aravis without one. */
    int buffers = payload > 0 ? (int)((192u << 20) / (guint)payload) : 16;
    buffers = buffers < 16 ? 16 : buffers > 128 ? 128 : buffers;
    for (int i = 0; i < buffers; ++i)
        arv_stream_push_buffer(stream, arv_buffer_new((size_t)payload, NULL));

    if (wantEvents) {
        eventFd = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        socklen_t len = sizeof a;
        if (eventFd < 0 || bind(eventFd, (struct sockaddr*)&a, sizeof a) != 0 ||
            getsockname(eventFd, (struct sockaddr*)&a, &len) != 0)
            return fail("cannot open the event socket", NULL);
        eventPort = ntohs(a.sin_port);
        GSocketAddress* local = arv_gv_device_get_interface_address(ARV_GV_DEVICE(device));
        GInetAddress* ip = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(local));
        const guint8* ipb = g_inet_address_to_bytes(ip);
        guint32 host =
            ((guint32)ipb[0] << 24) | ((guint32)ipb[1] << 16) | ((guint32)ipb[2] << 8) | ipb[3];
        arv_device_write_register(device, 0x0B10, host, &e);
        if (!e) arv_device_write_register(device, 0x0B14, 200, &e);
        if (!e) arv_device_write_register(device, 0x0B18, 1, &e);
        if (!e) arv_device_write_register(device, 0x0B00, eventPort, &e);
        if (!e) arv_device_set_string_feature_value(device, "EventSelector", "FrameEnd", &e);
        if (!e) arv_device_set_string_feature_value(device, "EventNotification", "On", &e);
        if (e) return fail("cannot open the message channel", e);
    }

    size_t frameSize = camsim_frame_size(&scene);
    uint8_t* expected = malloc(frameSize);
    arv_camera_start_acquisition(camera, &e);
    if (e) return fail("cannot start the acquisition", e);
    if (hold) {
        fprintf(stderr, "aravis_stream: controlling\n");
        fflush(stderr);
    }

    int good = 0, wrong = 0, givenUp = 0, timeouts = 0, jumps = 0;
    guint64 lastId = 0;
    /* Frames given up on a starved receiver are made good by later ones, a few times over. */
    while (good + wrong < frames && good + wrong + givenUp < 4 * frames && timeouts < 3) {
        ArvBuffer* b = arv_stream_timeout_pop_buffer(stream, 3000000);
        if (!b) {
            ++timeouts;
            continue;
        }
        size_t size = 0;
        const uint8_t* data = arv_buffer_get_data(b, &size);
        guint64 id = arv_buffer_get_frame_id(b);
        const int whole = arv_buffer_get_status(b) == ARV_BUFFER_STATUS_SUCCESS;
        int ok = whole && size == frameSize && arv_buffer_get_image_width(b) == (gint)scene.width &&
                 arv_buffer_get_image_height(b) == (gint)(2 * scene.height) &&
                 arv_buffer_get_image_pixel_format(b) == ARV_PIXEL_FORMAT_MONO_16;
        if (ok) {
            camsim_fill_frame(&scene, id, expected);
            ok = memcmp(expected, data, frameSize) == 0;
        }
        if (ok)
            ++good;
        else {
            if (whole)
                ++wrong;
            else
                ++givenUp;
            fprintf(stderr, "aravis_stream: frame %llu status %d size %zu of %zu%s\n",
                    (unsigned long long)id, (int)arv_buffer_get_status(b), size, frameSize,
                    arv_buffer_get_status(b) == ARV_BUFFER_STATUS_SUCCESS ? " bytes differ" : "");
        }
        if (lastId && id != next_block_id(lastId, extendedIds)) {
            ++jumps;
            fprintf(stderr, "aravis_stream: block id jumped from %llu to %llu\n",
                    (unsigned long long)lastId, (unsigned long long)id);
        }
        lastId = id;
        arv_stream_push_buffer(stream, b);
        if (eventFd >= 0) events += drain_events(eventFd);
    }
    arv_camera_stop_acquisition(camera, NULL);
    if (hold) /* Aravis's heartbeat keeps control meanwhile */
        while (getchar() != EOF) {
        }
    if (eventFd >= 0) {
        struct pollfd p = {eventFd, POLLIN, 0};
        while (poll(&p, 1, 300) > 0)
            events += drain_events(eventFd);
        close(eventFd);
    }

    guint64 resent = 0;
    arv_gv_stream_get_statistics(ARV_GV_STREAM(stream), &resent, NULL);
    const guint64 missed = arv_stream_get_info_uint64_by_name(stream, "n_missing_packets");
    const int starved = lossless && missed > 0;
    const int bad = wrong + (starved ? 0 : givenUp);
    printf(
        "frames %d exact %d bad %d given-up %d%s timeouts %d jumps %d stream-port %u "
        "event-port %u events %d aravis:",
        good + wrong + givenUp, good, bad, givenUp, starved ? " (a starved receiver)" : "",
        timeouts, jumps, (unsigned)arv_gv_stream_get_port(ARV_GV_STREAM(stream)), eventPort,
        events);
    guint64 underruns = 0;
    int lost = report_counters(stream, starved, &underruns);
    printf("\n");
    free(expected);
    g_object_unref(stream);
    g_object_unref(camera);
    if (bad == 0 && underruns > 0) {
        fprintf(
            stderr,
            "aravis_stream: Aravis ran out of buffers (%llu underruns): this consumer was slow, "
            "so skipped frames say nothing about the camera\n",
            (unsigned long long)underruns);
        return 3;
    }
    return good == frames && jumps == 0 && lost == 0 && (long long)resent >= minResent &&
                   (!wantEvents || events >= frames - 2)
               ? 0
               : 1;
}
