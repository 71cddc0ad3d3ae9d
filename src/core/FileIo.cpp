#include "FileIo.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brevanta {

namespace fs = std::filesystem;

namespace {

fs::path ToPath(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

FileResult SaveFailure(const std::string& path, const std::string& reason) {
    return FileResult::Failure("Cannot save " + Quoted(path) + ": " + reason + ".");
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

}  // namespace

FileResult ReadWholeFile(const std::string& path, std::size_t maxSize, std::string& content) {
    const fs::path target = ToPath(path);
    auto failure = [&path](const std::string& reason) {
        return FileResult::Failure("Cannot open " + Quoted(path) + ": " + reason + ".");
    };
    std::error_code ec;
    if (fs::is_directory(target, ec)) {
        return failure("it is a folder");
    }
    std::ifstream in(target, std::ios::binary);
    if (!in) {
        return failure(ErrnoText(errno));
    }
    content.clear();
    char buffer[64 * 1024];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (content.size() > maxSize) {
            return failure("the file is larger than " + std::to_string(maxSize / 1024) +
                           " KiB and is not a pattern");
        }
    }
    if (in.bad()) {
        return failure("read error");
    }
    return FileResult::Success();
}

#ifndef _WIN32

FileResult WriteFileAtomically(const std::string& path, const std::string& text) {
    std::error_code ec;
    fs::path target = ToPath(path);
    // Save through a symbolic link into the file it names, not over the link.
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) {
            target = resolved;
        }
    }
    if (fs::is_directory(target, ec)) {
        return SaveFailure(path, "it is a folder");
    }
    fs::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        return SaveFailure(path, ErrnoText(errno));
    }
    const std::string temporary = pattern;
    auto fail = [&](int error) {
        close(fd);
        unlink(temporary.c_str());
        return SaveFailure(path, ErrnoText(error));
    };

    // Keep the permissions of the file being replaced; a new file gets the usual ones.
    struct stat existing {};
    mode_t mode;
    if (stat(target.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0) {
        return fail(errno);
    }

    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (fsync(fd) != 0) {
        return fail(errno);
    }
    if (close(fd) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return SaveFailure(path, ErrnoText(error));
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return SaveFailure(path, ErrnoText(error));
    }
    // Make the rename itself durable.
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return FileResult::Success();
}

#else

FileResult WriteFileAtomically(const std::string& path, const std::string& text) {
    std::error_code ec;
    const fs::path target = ToPath(path);
    fs::path temporary = target;
    temporary += L".saving";
    {
        std::ofstream out(temporary, std::ios::trunc);  // text mode: CR LF line ends
        out << text;
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temporary, ec);
            return SaveFailure(path, "write error");
        }
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return SaveFailure(path, ec.message());
    }
    return FileResult::Success();
}

#endif

}  // namespace brevanta
