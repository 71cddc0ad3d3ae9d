#include "FileIo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#endif

namespace brevanta {

namespace {

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// The path made absolute and normal, with the links of the part that exists followed; empty
// when that cannot be done.
std::filesystem::path NormalPath(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path normal = std::filesystem::weakly_canonical(path, ec);
    return ec ? std::filesystem::path() : normal.lexically_normal();
}

// A fixed-length name, so that a target whose name is as long as the system allows still
// has room for its temporary file beside it.
std::string TemporaryFileName() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string name = ".brevanta-";
    for (int i = 0; i < 8; ++i) {
        name += kLetters[random() % (sizeof kLetters - 1)];
    }
    name += ".tmp";
    return name;
}

constexpr int kNameAttempts = 100;

std::string TooLarge(std::size_t maxSize) {
    return "the file is larger than " + std::to_string(maxSize / 1024) +
           " KiB and is not a pattern";
}

}  // namespace

FileResult OpenFailure(const std::string& path, const std::string& reason) {
    return FileResult::Failure("Cannot open " + Quoted(path) + ": " + reason + ".");
}

FileResult SaveFailure(const std::string& path, const std::string& reason) {
    return FileResult::Failure("Cannot save " + Quoted(path) + ": " + reason + ".");
}

bool StringSaveStream::Append(std::string_view bytes) {
    m_out.append(bytes);
    return true;
}

bool StringSaveStream::Overwrite(std::uint64_t offset, std::string_view bytes) {
    if (offset + bytes.size() > m_out.size()) {
        return false;
    }
    m_out.replace(static_cast<std::size_t>(offset), bytes.size(), bytes);
    return true;
}

bool StringSaveStream::Resize(std::uint64_t size) {
    m_out.resize(static_cast<std::size_t>(size), '\0');
    return true;
}

#ifndef _WIN32

bool IsSameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool WouldWriteOver(const std::string& output, const std::string& kept) {
    if (IsSameFile(output, kept)) {
        return true;
    }
    const std::filesystem::path a = NormalPath(output);
    return !a.empty() && a == NormalPath(kept);
}

namespace {

// What a file that is not a regular one is, for messages.
std::string NotAFile(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "it is a folder";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "it is a device, not a file";
    }
    if (S_ISFIFO(mode)) {
        return "it is a named pipe (FIFO), not a file";
    }
    if (S_ISSOCK(mode)) {
        return "it is a socket, not a file";
    }
    return "it is not a regular file";
}

}  // namespace

int OpenOutputFile(const std::string& path, const std::string& kept, std::string& why,
                   bool* created) {
    if (created) {
        *created = false;
    }
    if (!kept.empty() && WouldWriteOver(path, kept)) {
        why = "it is the pattern, which must not be written over";
        return -1;
    }
    // Refused before it is opened: opening a named pipe for writing waits for a reader.
    struct stat named {};
    const bool existed = stat(path.c_str(), &named) == 0;
    if (existed && !S_ISREG(named.st_mode)) {
        why = NotAFile(named.st_mode);
        return -1;
    }
    // Without waiting even where the name changed since (a pipe without a reader: ENXIO).
    const int flags = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    bool made = !existed;
    int fd = open(path.c_str(), existed ? flags : flags | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        // Made meanwhile, or a link to a name not yet taken: as any other file.
        made = false;
        fd = open(path.c_str(), flags, 0666);
    }
    if (fd < 0) {
        why = ErrnoText(errno);
        return -1;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        const int error = errno;
        why = S_ISREG(opened.st_mode) ? ErrnoText(error) : NotAFile(opened.st_mode);
        close(fd);
        return -1;
    }
    // The same file by the name the pattern has now (a link made since the first look).
    if (!kept.empty()) {
        struct stat keptStatus {};
        if (stat(kept.c_str(), &keptStatus) == 0 && keptStatus.st_dev == opened.st_dev &&
            keptStatus.st_ino == opened.st_ino) {
            why = "it is the pattern, which must not be written over";
            close(fd);
            return -1;
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (created) {
        *created = made;
    }
    return fd;
}

namespace {

// The file a save replaces, and the folder its temporary file goes in.
struct SaveTarget {
    std::string path;
    std::string folder;
    bool exists = false;
    struct stat status {};
};

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Empty when the path may be saved to, else why not.
std::string ResolveTarget(const std::string& path, SaveTarget& target) {
    target.path = path;
    if (lstat(path.c_str(), &target.status) != 0) {
        if (errno == ENOENT) {
            target.folder = FolderOf(path);
            return {};  // a new name
        }
        return ErrnoText(errno);
    }
    if (S_ISLNK(target.status.st_mode)) {
        // Save into the file the link names, not over the link.
        char* resolved = realpath(path.c_str(), nullptr);
        if (!resolved) {
            if (errno == ENOENT) {
                return "it is a symbolic link to a file that does not exist";
            }
            if (errno == ELOOP) {
                return "it is a symbolic link in a loop";
            }
            return ErrnoText(errno);
        }
        target.path = resolved;
        std::free(resolved);
        if (stat(target.path.c_str(), &target.status) != 0) {
            return ErrnoText(errno);
        }
    }
    if (!S_ISREG(target.status.st_mode)) {
        return NotAFile(target.status.st_mode);
    }
    target.exists = true;
    target.folder = FolderOf(target.path);
    return {};
}

std::string TemporaryName(const std::string& folder) {
    const std::string name = TemporaryFileName();
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The temporary file as a SaveStream: bytes gathered in a buffer and written through the
// save's steps.
class FileSaveStream : public SaveStream {
  public:
    FileSaveStream(SaveSteps& steps, int fd) : m_steps(steps), m_fd(fd) {}

    bool Append(std::string_view bytes) override {
        if (m_error) {
            return false;
        }
        if (m_buffer.size() + bytes.size() > kBufferBytes && !Flush()) {
            return false;
        }
        if (bytes.size() >= kBufferBytes) {
            return WriteAll(bytes.data(), bytes.size()) && Grown(bytes.size());
        }
        m_buffer.append(bytes);
        return Grown(bytes.size());
    }

    bool Overwrite(std::uint64_t offset, std::string_view bytes) override {
        if (m_error || offset + bytes.size() > m_size) {
            return Fail(m_error ? m_error : EINVAL);
        }
        if (!Flush()) {
            return false;
        }
        if (lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
            return Fail(errno);
        }
        if (!WriteAll(bytes.data(), bytes.size())) {
            return false;
        }
        return lseek(m_fd, 0, SEEK_END) >= 0 || Fail(errno);
    }

    bool Resize(std::uint64_t size) override {
        if (m_error || !Flush()) {
            return false;
        }
        if (ftruncate(m_fd, static_cast<off_t>(size)) != 0 || lseek(m_fd, 0, SEEK_END) < 0) {
            return Fail(errno);
        }
        m_size = size;
        return true;
    }

    std::uint64_t Size() const override { return m_size; }

    // Writes what is still buffered; 0 or the first errno value met.
    int Finish() {
        Flush();
        return m_error;
    }

  private:
    static constexpr std::size_t kBufferBytes = 1 << 20;

    bool Fail(int error) {
        m_error = error;
        return false;
    }

    bool Grown(std::size_t bytes) {
        m_size += bytes;
        return true;
    }

    bool Flush() {
        if (m_error) {
            return false;
        }
        const bool ok = WriteAll(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        return ok;
    }

    bool WriteAll(const char* data, std::size_t left) {
        while (left > 0) {
            std::size_t written = 0;
            int error = m_steps.Write(m_fd, data, left, written);
            if (error == EINTR) {
                continue;
            }
            if (error != 0) {
                return Fail(error);
            }
            data += written;
            left -= written;
        }
        return true;
    }

    SaveSteps& m_steps;
    int m_fd;
    std::string m_buffer;
    std::uint64_t m_size = 0;
    int m_error = 0;
};

// The maker gave the save up: not an error of the file's.
constexpr int kMakerGaveUp = -1;

// Sets owner, group and permissions, then makes, writes and flushes the bytes; 0, an errno
// value or kMakerGaveUp.
int FillTemporary(SaveSteps& steps, int fd, const SaveMaker& make, const SaveTarget& target) {
    mode_t mode;
    if (target.exists) {
        // Owner first: a change of owner clears the set-user-ID and set-group-ID bits.
        // A process that may not give the file away keeps what it can (the group, or
        // nothing), as the replaced file is kept by its folder's permissions anyway.
        struct stat own {};
        if (fstat(fd, &own) == 0 &&
            (own.st_uid != target.status.st_uid || own.st_gid != target.status.st_gid)) {
            if (fchown(fd, target.status.st_uid, target.status.st_gid) != 0) {
                (void)fchown(fd, static_cast<uid_t>(-1), target.status.st_gid);
            }
        }
        mode = target.status.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0) {
        return errno;
    }
    FileSaveStream out(steps, fd);
    const bool made = make(out);
    if (int error = out.Finish()) {
        return error;
    }
    if (!made) {
        return kMakerGaveUp;
    }
    return steps.Sync(fd);
}

// Gives an unnamed temporary file a name in the folder; 0 or an errno value.
int LinkUnnamed(int fd, const std::string& folder, std::string& temporary) {
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        temporary = TemporaryName(folder);
        if (linkat(AT_FDCWD, procPath, AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

// The bytes in a file of their own in the folder, under a temporary name, flushed and
// closed. 0, or an errno value with nothing left behind. *retry: the failure was the
// unnamed file's own, and a named one may still work.
int WriteUnnamed(SaveSteps& steps, const SaveMaker& make, const SaveTarget& target,
                 std::string& temporary, bool& retry) {
    retry = true;
#ifdef O_TMPFILE
    int fd = open(target.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;  // not on this file system, or the folder is not there: try a name
    }
    retry = false;
    if (int error = FillTemporary(steps, fd, make, target)) {
        close(fd);
        return error;
    }
    if (int error = LinkUnnamed(fd, target.folder, temporary)) {
        close(fd);
        retry = true;  // no /proc, say
        return error;
    }
    if (int error = steps.Close(fd)) {
        unlink(temporary.c_str());
        return error;
    }
    return 0;
#else
    (void)steps;
    (void)make;
    (void)target;
    (void)temporary;
    return EOPNOTSUPP;
#endif
}

int WriteNamed(SaveSteps& steps, const SaveMaker& make, const SaveTarget& target,
               std::string& temporary) {
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        temporary = TemporaryName(target.folder);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            return errno;
        }
    }
    if (fd < 0) {
        return EEXIST;
    }
    if (int error = FillTemporary(steps, fd, make, target)) {
        close(fd);
        unlink(temporary.c_str());
        return error;
    }
    if (int error = steps.Close(fd)) {
        unlink(temporary.c_str());
        return error;
    }
    return 0;
}

}  // namespace

int SaveSteps::Write(int fd, const char* data, std::size_t size, std::size_t& written) {
    ssize_t result = ::write(fd, data, size);
    if (result < 0) {
        return errno;
    }
    written = static_cast<std::size_t>(result);
    return 0;
}

int SaveSteps::Sync(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

int SaveSteps::Close(int fd) {
    return ::close(fd) == 0 ? 0 : errno;
}

FileResult ReadWholeFile(const std::string& path, std::size_t maxSize, std::string& content) {
    // Without blocking: opening a named pipe would wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        // A socket, say, cannot be opened at all; say what it is rather than the system's
        // word for it.
        struct stat status {};
        if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            return OpenFailure(path, NotAFile(status.st_mode));
        }
        return OpenFailure(path, ErrnoText(error));
    }
    auto failure = [&](const std::string& reason) {
        close(fd);
        return OpenFailure(path, reason);
    };
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return failure(ErrnoText(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return failure(NotAFile(status.st_mode));
    }
    if (static_cast<unsigned long long>(status.st_size) > maxSize) {
        return failure(TooLarge(maxSize));
    }
    content.clear();
    char buffer[64 * 1024];
    while (true) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure(ErrnoText(errno));
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
        // The file may grow while it is read.
        if (content.size() > maxSize) {
            return failure(TooLarge(maxSize));
        }
    }
    close(fd);
    return FileResult::Success();
}

FileResult WriteFileAtomically(const std::string& path, std::string_view bytes, SaveSteps* steps) {
    return WriteFileAtomically(
        path, [bytes](SaveStream& out) { return out.Append(bytes); }, steps);
}

FileResult WriteFileAtomically(const std::string& path, const SaveMaker& make, SaveSteps* steps) {
    SaveSteps systemSteps;
    SaveSteps& use = steps ? *steps : systemSteps;

    SaveTarget target;
    std::string refused = ResolveTarget(path, target);
    if (!refused.empty()) {
        return SaveFailure(path, refused);
    }

    // An unnamed file leaves nothing behind when the process is killed before it is done.
    std::string temporary;
    bool retry = true;
    int error =
        use.UnnamedTemporary() ? WriteUnnamed(use, make, target, temporary, retry) : EOPNOTSUPP;
    if (error != 0 && error != kMakerGaveUp && retry) {
        error = WriteNamed(use, make, target, temporary);
    }
    if (error == kMakerGaveUp) {
        return FileResult::Failure({});
    }
    if (error != 0) {
        return SaveFailure(path, ErrnoText(error));
    }
    if (rename(temporary.c_str(), target.path.c_str()) != 0) {
        error = errno;
        unlink(temporary.c_str());
        return SaveFailure(path, ErrnoText(error));
    }
    // Make the rename itself durable.
    int folderFd = open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return FileResult::Success();
}

#else

namespace {

// Windows paths reach the program as UTF-8.
std::filesystem::path ToPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

bool IsSameFile(const std::string& first, const std::string& second) {
    std::error_code ec;
    return std::filesystem::equivalent(ToPath(first), ToPath(second), ec);
}

bool WouldWriteOver(const std::string& output, const std::string& kept) {
    if (IsSameFile(output, kept)) {
        return true;
    }
    const std::filesystem::path a = NormalPath(ToPath(output));
    return !a.empty() && a == NormalPath(ToPath(kept));
}

int OpenOutputFile(const std::string&, const std::string&, std::string& why, bool* created) {
    if (created) {
        *created = false;
    }
    why = "not supported here";
    return -1;
}

int SaveSteps::Write(int fd, const char* data, std::size_t size, std::size_t& written) {
    const int result =
        _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
    if (result < 0) {
        return errno;
    }
    written = static_cast<std::size_t>(result);
    return 0;
}

int SaveSteps::Sync(int fd) {
    return _commit(fd) == 0 ? 0 : errno;
}

int SaveSteps::Close(int fd) {
    return _close(fd) == 0 ? 0 : errno;
}

FileResult ReadWholeFile(const std::string& path, std::size_t maxSize, std::string& content) {
    namespace fs = std::filesystem;
    const fs::path target = ToPath(path);
    std::error_code ec;
    if (fs::is_directory(target, ec)) {
        return OpenFailure(path, "it is a folder");
    }
    if (!fs::is_regular_file(target, ec)) {
        return OpenFailure(path, ec ? ec.message() : "it is not a regular file");
    }
    std::ifstream in(target, std::ios::binary);
    if (!in) {
        return OpenFailure(path, ErrnoText(errno));
    }
    content.clear();
    char buffer[64 * 1024];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (content.size() > maxSize) {
            return OpenFailure(path, TooLarge(maxSize));
        }
    }
    if (in.bad()) {
        return OpenFailure(path, "read error");
    }
    return FileResult::Success();
}

// The bytes are made in memory first here.
FileResult WriteFileAtomically(const std::string& path, const SaveMaker& make, SaveSteps* steps) {
    std::string bytes;
    StringSaveStream out(bytes);
    if (!make(out)) {
        return FileResult::Failure({});
    }
    return WriteFileAtomically(path, bytes, steps);
}

// Written through a temporary file beside the target, flushed and renamed over it. There are
// no unnamed temporary files here, and nothing of the replaced file's is kept.
FileResult WriteFileAtomically(const std::string& path, std::string_view bytes, SaveSteps* steps) {
    namespace fs = std::filesystem;
    SaveSteps systemSteps;
    SaveSteps& use = steps ? *steps : systemSteps;

    const fs::path target = ToPath(path);
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    if (fs::is_directory(status)) {
        return SaveFailure(path, "it is a folder");
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        return SaveFailure(path, "it is not a regular file");
    }
    // Windows refuses to replace a read-only file; say so before writing anything, the same
    // under Wine, which would replace it.
    if (fs::exists(status) && (status.permissions() & fs::perms::owner_write) == fs::perms::none) {
        return SaveFailure(path, ErrnoText(EACCES));
    }

    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        temporary = target.parent_path() / ToPath(TemporaryFileName());
        fd = _wopen(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST) {
            return SaveFailure(path, ErrnoText(errno));
        }
    }
    if (fd < 0) {
        return SaveFailure(path, ErrnoText(EEXIST));
    }
    int error = 0;
    for (std::string_view left = bytes; !left.empty() && error == 0;) {
        std::size_t written = 0;
        error = use.Write(fd, left.data(), left.size(), written);
        left.remove_prefix(std::min(written, left.size()));
    }
    if (error == 0) {
        error = use.Sync(fd);
    }
    if (error != 0) {
        _close(fd);
    } else {
        error = use.Close(fd);
    }
    std::error_code renamed;
    if (error == 0) {
        fs::rename(temporary, target, renamed);
    }
    if (error != 0 || renamed) {
        fs::remove(temporary, ec);
        return SaveFailure(path, error != 0 ? ErrnoText(error) : renamed.message());
    }
    return FileResult::Success();
}

#endif

}  // namespace brevanta
