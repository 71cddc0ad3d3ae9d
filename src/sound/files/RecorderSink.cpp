/*
 * Records MIDI messages as timed text lines and remembers why recording failed. Open starts the
 * clock once the file is ready, Send appends while m_file is set, and Close ends the recording.
 * Open's errors go to m_lastError and the reporter; later write or close errors go to m_failure,
 * which Status prefers.
 */
#include "RecorderSink.h"

#ifdef _WIN32
#include <filesystem>
#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "FileIo.h"

namespace brevanta::sound {

RecorderSink::RecorderSink(std::string path, Reporter report, std::string keep)
    : m_path(std::move(path)), m_report(std::move(report)), m_keep(std::move(keep)) {}

RecorderSink::~RecorderSink() {
    Close();
}

int RecorderSink::Open() {
    Close();
    m_lastError.clear();
    m_failure.clear();
    auto fail = [this](const std::string& reason) {
        m_lastError = WriteFailure(reason);
        if (m_report) {
            m_report(m_lastError);
        }
        return kMidiOpenError;
    };
#ifdef _WIN32
    if (!m_keep.empty() && WouldWriteOver(m_path, m_keep)) {
        return fail("it is the pattern, which must not be written over");
    }
    m_file = std::fopen(m_path.c_str(), "w");
    if (!m_file) {
        return fail(std::strerror(errno));
    }
#else
    // Not emptied until it is known to be a file that may be written over.
    std::string why;
    int fd = OpenOutputFile(m_path, m_keep, why);
    if (fd < 0) {
        return fail(why);
    }
    if (ftruncate(fd, 0) != 0) {
        // Saved first because close may change errno before the reason is built.
        int error = errno;
        close(fd);
        return fail(std::strerror(error));
    }
    // fdopen with "w" does not truncate, hence the ftruncate above. On success the stream owns fd
    // and fclose closes it; on failure fd must still be closed here.
    m_file = fdopen(fd, "w");
    if (!m_file) {
        int error = errno;
        close(fd);
        return fail(std::strerror(error));
    }
#endif
    m_start = std::chrono::steady_clock::now();
    return kMidiOpenOk;
}

void RecorderSink::Send(std::uint32_t message) {
    if (!m_file) {
        return;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - m_start);
    // The message's own bytes: one for the clock's, three for a note.
    char line[64];
    int length = std::snprintf(line, sizeof line, "%lld %u",
                               static_cast<long long>(elapsed.count()), message & 0xFFu);
    // Appends the data bytes, lowest first: 0x644099 at 1500 microseconds becomes "1500 153 64
    // 100", and a one-byte 0xF8 stays "1500 248".
    for (int i = 1; i < MidiMessageSize(message); ++i) {
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                " %u", (message >> (8 * i)) & 0xFFu);
    }
    // Cleared so that a failure that sets no errno cannot report a stale one; WriteFailure then
    // leaves the reason out.
    errno = 0;
    if (std::fprintf(m_file, "%s\n", line) < 0 || std::fflush(m_file) != 0) {
        const int error = errno;
        m_failure = WriteFailure(error ? std::strerror(error) : "");
        std::fclose(m_file);
        // Null makes later Sends return early and keeps Close from closing the stream twice.
        m_file = nullptr;
    }
}

bool RecorderSink::WritesTo(const std::string& path) const {
    if (!m_file) {
        return false;
    }
#ifdef _WIN32
    std::error_code ec;
    return std::filesystem::equivalent(m_path, path, ec);
#else
    struct stat written {};
    struct stat named {};
    // Both stat calls must succeed, so a path that does not exist gives false. A symbolic or hard
    // link to the recording matches, since stat follows links.
    return fstat(fileno(m_file), &written) == 0 && stat(path.c_str(), &named) == 0 &&
           written.st_dev == named.st_dev && written.st_ino == named.st_ino;
#endif
}

std::string RecorderSink::WriteFailure(const std::string& reason) const {
    return "cannot write the MIDI recording \"" + m_path + "\"" +
           (reason.empty() ? "" : ": " + reason);
}

SinkStatus RecorderSink::Status() const {
    SinkStatus status;
    status.problem = m_failure.empty() ? m_lastError : m_failure;
    status.fileOutput = true;
    return status;
}

void RecorderSink::Close() {
    if (m_file) {
        // fclose can fail too, but an earlier failure keeps its text.
        if (std::fclose(m_file) != 0 && m_failure.empty()) {
            m_failure = WriteFailure(std::strerror(errno));
        }
        m_file = nullptr;
    }
}

}  // namespace brevanta::sound
