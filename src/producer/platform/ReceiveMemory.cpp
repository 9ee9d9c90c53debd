#include "platform/ReceiveMemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rg {

void ZeroForFrames(void* memory, std::size_t size) {
    auto* p = static_cast<unsigned char*>(memory);
    std::size_t done = 0;
    const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        while (done < size) {
            const ssize_t n = ::read(fd, p + done, size - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        ::close(fd);
    }
    // And by this process, whose own first access of each page costs apart from the kernel's.
    std::memset(p, 0, size);
}

}  // namespace rg
