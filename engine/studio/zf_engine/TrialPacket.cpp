/*
 * Packs values one after another with no type marks, so the reader must take them in the order
 * they were put. Numbers are copied in the machine's own byte layout, which suits two processes on
 * one machine. On the pipe a packet is an eight-byte length followed by its bytes, and send() and
 * receive() loop until all of it has passed.
 */
#include "TrialPacket.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zf_engine {

void TrialPacket::putInt(std::int64_t value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void TrialPacket::putDouble(double value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void TrialPacket::putString(const std::string& text)
{
    // "abc" takes 11 bytes: eight for the length, three for the text.
    putInt(static_cast<std::int64_t>(text.size()));
    bytes += text;
}

bool TrialPacket::take(void* out, std::size_t count)
{
    // The cursor never passes the size, so the subtraction cannot wrap. Once a read fails, the
    // later ones fail too, so a caller may read everything and check isGood() once.
    if (!good || bytes.size() - read < count) {
        good = false;
        return false;
    }
    std::memcpy(out, bytes.data() + read, count);
    read += count;
    return true;
}

std::int64_t TrialPacket::getInt()
{
    std::int64_t value = 0;
    return take(&value, sizeof value) ? value : 0;
}

double TrialPacket::getDouble()
{
    double value = 0;
    return take(&value, sizeof value) ? value : 0;
}

std::string TrialPacket::getString()
{
    const std::int64_t length = getInt();
    // The sign is tested before the cast, which would turn a negative length into a huge one.
    if (!good || length < 0 || static_cast<std::uint64_t>(length) > bytes.size() - read) {
        good = false;
        return {};
    }
    std::string text = bytes.substr(read, static_cast<std::size_t>(length));
    read += static_cast<std::size_t>(length);
    return text;
}

namespace {

bool writeAll(int fd, const char* data, std::size_t count)
{
    while (count > 0) {
        const ssize_t written = write(fd, data, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        // A pipe may accept only part of the data, so the rest goes in another round.
        data += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool readAll(int fd, char* data, std::size_t count)
{
    while (count > 0) {
        const ssize_t got = ::read(fd, data, count);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the other end has closed, even in the middle of a packet.
        if (got <= 0)
            return false;
        data += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

bool TrialPacket::send(int fd) const
{
    // In one write, so that a reader woken by the first bytes finds the rest right behind them.
    const std::uint64_t length = bytes.size();
    std::string whole(reinterpret_cast<const char*>(&length), sizeof length);
    whole += bytes;
    return writeAll(fd, whole.data(), whole.size());
}

bool TrialPacket::receive(int fd, TrialPacket& packet)
{
    std::uint64_t length = 0;
    // The limit is checked before the buffer is allocated, so a corrupt length cannot demand the
    // memory.
    if (!readAll(fd, reinterpret_cast<char*>(&length), sizeof length) || length > maxBytes)
        return false;
    std::string bytes(static_cast<std::size_t>(length), '\0');
    if (!readAll(fd, &bytes[0], bytes.size()))
        return false;
    packet = TrialPacket(std::move(bytes));
    return true;
}

} // namespace zf_engine
