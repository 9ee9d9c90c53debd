#include "AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <vector>

namespace envpatcher {
namespace {

[[noreturn]] void ThrowError(int error, const char* what, const char* file) {
    throw std::system_error(error, std::generic_category(),
                            std::string(what) + " \"" + file + "\"");
}

// Takes errno before anything can allocate and overwrite it: the reason reported is the one of
// the call that failed.
[[noreturn]] void ThrowLastError(const char* what, const char* file) {
    ThrowError(errno, what, file);
}

// Closes the descriptor and removes the temporary file unless the rename took it over.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target)
        : name_(target.string() + ".XXXXXX") {
        fd_ = mkstemp(name_.data());
        if (fd_ < 0) ThrowLastError("cannot create a temporary file beside", target.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!renamed_) ::unlink(name_.c_str());
    }

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    // close() reports write-back errors of some file systems, so its result counts.
    int Close() {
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
std::filesystem::path FollowLinks(const std::filesystem::path& file) {
    std::filesystem::path target = file;
    for (int hops = 0;; ++hops) {
        struct stat link {};
        if (::lstat(target.c_str(), &link) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return target;
            ThrowLastError("cannot inspect", target.c_str());
        }
        if (!S_ISLNK(link.st_mode)) return target;
        // As many links as the kernel follows before it gives up with ELOOP.
        if (hops == 40) ThrowError(ELOOP, "cannot resolve the link", file.c_str());
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec) throw std::system_error(ec, "cannot resolve the link \"" + file.string() + "\"");
        // A relative link is relative to the folder holding it; no lexical clean-up, since
        // "dir/.." means something else when dir is itself a link.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
}

// What a file that is not a regular one is, for the message that refuses it.
const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a file of another kind";
}

// Only a regular file holds text to keep: a FIFO would block the reader for ever, a device
// such as /dev/zero never ends, and one such as /dev/null swallows what is written to it.
void RequireRegularFile(const struct stat& st, const char* what, const char* file) {
    if (S_ISREG(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) ThrowError(EISDIR, what, file);
    throw std::runtime_error(std::string(what) + " \"" + file + "\": " + KindOf(st.st_mode) +
                             ", not a regular file");
}

mode_t ModeForNewFile() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::optional<std::string> ReadFileIfExists(const std::filesystem::path& file) {
    // Looked at before it is opened: opening a device can act on it. A file on the way, where a
    // folder belongs, also means there is no such file.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        ThrowLastError("cannot read", file.c_str());
    }
    RequireRegularFile(st, "cannot read", file.c_str());
    // Non-blocking, so that a FIFO put there since cannot hold the open; what was opened is
    // looked at again.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        ThrowLastError("cannot read", file.c_str());
    }
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        ThrowError(error, "cannot read", file.c_str());
    }
    try {
        RequireRegularFile(st, "cannot read", file.c_str());
    } catch (...) {
        ::close(fd);
        throw;
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            ThrowError(error, "cannot read", file.c_str());
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

namespace {

bool MayWrite(const std::filesystem::path& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// The nearest folder on the way to `file` that exists already.
std::filesystem::path NearestExistingFolder(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    struct stat st {};
    while (!folder.empty() && folder != folder.root_path() && ::stat(folder.c_str(), &st) != 0)
        folder = folder.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

bool InGroup(gid_t group) {
    if (group == ::getegid()) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == group) return true;
    return false;
}

// Whether a new file made by this user can be given the owner and group of `existing`.
bool MayGiveOwnership(const struct stat& existing) {
    const uid_t user = ::geteuid();
    return user == 0 || (existing.st_uid == user && InGroup(existing.st_gid));
}

void WriteAll(int fd, const std::string& content, const char* file) {
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowLastError("cannot write", file);
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}

void Replace(const std::filesystem::path& target, const std::string& content) {
    mode_t mode = ModeForNewFile();
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists)
        mode = existing.st_mode & 07777;
    else if (errno != ENOENT)
        ThrowLastError("cannot inspect", target.c_str());

    TemporaryFile temporary(target);
    WriteAll(temporary.fd(), content, temporary.name().c_str());
    // Owner before mode: a change of owner clears the set-id bits.
    if (exists && ::fchown(temporary.fd(), existing.st_uid, existing.st_gid) != 0)
        ThrowLastError("cannot set the owner of", temporary.name().c_str());
    if (::fchmod(temporary.fd(), mode) != 0)
        ThrowLastError("cannot set the permissions of", temporary.name().c_str());
    if (::fsync(temporary.fd()) != 0) ThrowLastError("cannot flush", temporary.name().c_str());
    if (temporary.Close() != 0) ThrowLastError("cannot write", temporary.name().c_str());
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

void Overwrite(const std::filesystem::path& target, const std::string& content) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) ThrowLastError("cannot write", target.c_str());
    try {
        struct stat st {};
        if (::fstat(fd, &st) != 0) ThrowLastError("cannot inspect", target.c_str());
        RequireRegularFile(st, "cannot write", target.c_str());
        const auto size = static_cast<off_t>(content.size());
        // File systems without reservation answer EOPNOTSUPP; they fail in the write instead.
        if (size > st.st_size) {
            const int error = ::posix_fallocate(fd, 0, size);
            if (error != 0 && error != EOPNOTSUPP && error != EINVAL)
                ThrowError(error, "cannot write", target.c_str());
        }
        WriteAll(fd, content, target.c_str());
        if (::ftruncate(fd, size) != 0) ThrowLastError("cannot write", target.c_str());
        if (::fsync(fd) != 0) ThrowLastError("cannot flush", target.c_str());
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) ThrowLastError("cannot write", target.c_str());
}

}  // namespace

WritePlan PlanWrite(const std::filesystem::path& file) {
    WritePlan plan{FollowLinks(file), WriteMethod::Replace};
    struct stat existing {};
    if (::stat(plan.target.c_str(), &existing) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            ThrowLastError("cannot inspect", plan.target.c_str());
        // A folder that is not one (a file on the way) is reported when it is created.
        const std::filesystem::path folder = NearestExistingFolder(plan.target);
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            !MayWrite(folder, W_OK | X_OK))
            ThrowLastError("cannot create", plan.target.c_str());
        return plan;
    }
    RequireRegularFile(existing, "cannot write", plan.target.c_str());
    if (!MayWrite(plan.target, W_OK)) ThrowLastError("cannot write", plan.target.c_str());
    const bool replaceable = existing.st_nlink == 1 && MayGiveOwnership(existing) &&
                             MayWrite(plan.target.parent_path(), W_OK | X_OK);
    plan.method = replaceable ? WriteMethod::Replace : WriteMethod::InPlace;
    return plan;
}

void WriteFile(const WritePlan& plan, const std::string& content) {
    if (plan.method == WriteMethod::Replace)
        Replace(plan.target, content);
    else
        Overwrite(plan.target, content);
}

}  // namespace envpatcher
