#include "AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace envpatcher {
namespace {

[[noreturn]] void ThrowError(int error, const char* what, const char* file)
{
    throw std::system_error(error, std::generic_category(), std::string(what) + " \"" + file + "\"");
}

// Takes errno before anything can allocate and overwrite it: the reason reported is the one of
// the call that failed.
[[noreturn]] void ThrowLastError(const char* what, const char* file)
{
    ThrowError(errno, what, file);
}

// Closes the descriptor and removes the temporary file unless the rename took it over.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target)
        : name_(target.string() + ".XXXXXX")
    {
        fd_ = mkstemp(name_.data());
        if (fd_ < 0)
            ThrowLastError("cannot create a temporary file beside", target.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!renamed_)
            ::unlink(name_.c_str());
    }

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    // close() reports write-back errors of some file systems, so its result counts.
    int Close()
    {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }
    void MarkRenamed() { renamed_ = true; }

private:
    std::string name_;
    int fd_ = -1;
    bool renamed_ = false;
};

// The file a chain of symbolic links at `file` ends in, which need not exist yet: a dotfile
// linked in from elsewhere before its target was ever written still names where it belongs.
// Only the last component is followed; folders on the way are the kernel's to resolve.
std::filesystem::path FollowLinks(const std::filesystem::path& file)
{
    std::filesystem::path target = file;
    for (int hops = 0;; ++hops) {
        struct stat link {};
        if (::lstat(target.c_str(), &link) != 0) {
            if (errno == ENOENT)
                return target;
            ThrowLastError("cannot inspect", target.c_str());
        }
        if (!S_ISLNK(link.st_mode))
            return target;
        // As many links as the kernel follows before it gives up with ELOOP.
        if (hops == 40)
            ThrowError(ELOOP, "cannot resolve the link", file.c_str());
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec)
            throw std::system_error(ec, "cannot resolve the link \"" + file.string() + "\"");
        // A relative link is relative to the folder holding it; no lexical clean-up, since
        // "dir/.." means something else when dir is itself a link.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
}

mode_t ModeForNewFile()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::optional<std::string> ReadFileIfExists(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        ThrowLastError("cannot read", file.c_str());
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            ThrowError(error, "cannot read", file.c_str());
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

void WriteFileAtomically(const std::filesystem::path& file, const std::string& content)
{
    const std::filesystem::path target = FollowLinks(file);

    mode_t mode = ModeForNewFile();
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0)
        mode = existing.st_mode & 07777;
    else if (errno != ENOENT)
        ThrowLastError("cannot inspect", target.c_str());

    TemporaryFile temporary(target);
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(temporary.fd(), data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowLastError("cannot write", temporary.name().c_str());
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (::fchmod(temporary.fd(), mode) != 0)
        ThrowLastError("cannot set the permissions of", temporary.name().c_str());
    if (::fsync(temporary.fd()) != 0)
        ThrowLastError("cannot flush", temporary.name().c_str());
    if (temporary.Close() != 0)
        ThrowLastError("cannot write", temporary.name().c_str());
    if (::rename(temporary.name().c_str(), target.c_str()) != 0)
        ThrowLastError("cannot replace", target.c_str());
    temporary.MarkRenamed();

    // The rename itself survives a crash only once the directory is on disk too; the new
    // content is in place already, so a refusal here is not worth failing the run for.
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace envpatcher
