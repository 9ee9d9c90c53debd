// camsim: a simulated GigE Vision time-of-flight camera. See README.md beside this file.
#include "Config.h"
#include "Device.h"
#include "GvcpServer.h"
#include "Knobs.h"
#include "MessageChannel.h"
#include "Streamer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>

using namespace camsim;

namespace {

std::optional<std::array<uint8_t, 6>> ParseMac(const std::string& s) {
    std::array<uint8_t, 6> m{};
    unsigned v[6];
    if (std::sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return std::nullopt;
    for (int i = 0; i < 6; ++i) {
        // The fields are scanned as whole unsigned values, so 1ff is refused here instead of being
        // cut down to ff.
        if (v[i] > 255) return std::nullopt;
        m[i] = uint8_t(v[i]);
    }
    return m;
}

// The address, mask and MAC the camera reports: those of the interface holding the given
// address, else of the first interface that is up and not loopback, else loopback.
NetworkIdentity FindIdentity(const Config& c) {
    NetworkIdentity id;
    uint32_t wanted = 0;
    if (!c.address.empty()) {
        in_addr a{};
        if (::inet_pton(AF_INET, c.address.c_str(), &a) == 1) wanted = ntohl(a.s_addr);
        // Kept even if no interface turns out to hold this address. Text that does not parse
        // leaves `wanted` at 0, and the loop below then chooses as if no address had been given.
        id.ip = wanted;
    }
    std::string ifname;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
                continue;
            uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
            uint32_t mask =
                i->ifa_netmask
                    ? ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr)
                    : 0;
            bool loop = (i->ifa_flags & IFF_LOOPBACK) != 0;
            // A wanted address may also match loopback. Without one, the first match fills
            // `ifname`, which keeps later interfaces from replacing it.
            if ((wanted && ip == wanted) || (!wanted && !loop && ifname.empty())) {
                id.ip = ip;
                id.mask = mask;
                ifname = i->ifa_name;
                id.ifindex = int(::if_nametoindex(i->ifa_name));
                if (wanted) break;
            }
        }
        ::freeifaddrs(list);
    }
    if (!ifname.empty()) {
        std::ifstream f("/sys/class/net/" + ifname + "/address");
        std::string text;
        // An all-zero hardware address, as loopback has, is passed over and id.mac keeps its
        // previous value.
        if (f >> text)
            if (auto m = ParseMac(text);
                m && (*m)[0] | (*m)[1] | (*m)[2] | (*m)[3] | (*m)[4] | (*m)[5])
                id.mac = *m;
    }
    // Applied last so that a configured MAC wins over the interface's own; main has already
    // refused one that does not parse.
    if (!c.mac.empty())
        if (auto m = ParseMac(c.mac)) id.mac = *m;
    return id;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    bool help = false;
    auto config = ParseCommandLine(argc, argv, error, help);
    if (!config) {
        // A help request also yields no config, but it is not an error.
        if (help) return 0;
        std::cerr << "camsim: " << error << "\n";
        return 2;
    }
    if (!config->mac.empty() && !ParseMac(config->mac)) {
        std::cerr << "camsim: bad MAC address '" << config->mac << "'\n";
        return 2;
    }

    // Signals end the camera through the server loop, so every thread is joined.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // Blocked before the objects below can start threads, because a new thread inherits the mask.
    // With the signals unblocked in some thread, their default action would end the process before
    // the signalfd could report them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int sfd = ::signalfd(-1, &set, SFD_CLOEXEC);

    try {
        NetworkIdentity net = FindIdentity(*config);
        // Each object takes references to earlier ones, so the order of these declarations
        // matters; destruction runs in reverse, and none outlives what it refers to.
        Device device(*config, net);
        Knobs knobs(*config);
        MessageChannel messages(device, config->address);
        Streamer streamer(device, *config, knobs, messages);
        GvcpServer server(device, *config, knobs, streamer, messages);
        char ip[32];
        std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", net.ip >> 24, (net.ip >> 16) & 255,
                      (net.ip >> 8) & 255, net.ip & 255);
        std::fprintf(stderr, "camsim: serving %s \"%s\" serial %s at %s, GVCP port %u\n",
                     config->vendor.c_str(), config->model.c_str(), config->serial.c_str(), ip,
                     server.Port());
        messages.Start();
        streamer.Start();
        // Standard input is handed over only when it is not a terminal; otherwise -1 takes its
        // place.
        server.Run(sfd, isatty(0) ? -1 : 0);
        // The streamer holds the message channel as its event sink, so it stops first and the
        // channel is still running while the last events may be posted.
        streamer.Stop();
        messages.Stop();
    } catch (const std::exception& e) {
        std::cerr << "camsim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
