// One message between the studio and its shader-trial process: numbers and strings in a byte string,
// sent with its length in front. Reading past the end, or a length the packet cannot hold, marks the
// packet bad instead of reading outside it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace zf_engine {

class TrialPacket {
public:
    TrialPacket() = default;
    explicit TrialPacket(std::string bytes) : bytes(std::move(bytes)) {}

    void putInt(std::int64_t value);
    void putDouble(double value);
    void putString(const std::string& text);

    std::int64_t getInt();
    double getDouble();
    std::string getString();
    // False once a read ran past the end.
    bool isGood() const { return good; }
    const std::string& getBytes() const { return bytes; }

    // Writes the packet to fd with its length in front; false when the pipe is gone.
    bool send(int fd) const;
    // Reads one whole packet from a blocking fd; false at the end of the pipe or for a packet larger
    // than maxBytes.
    static bool receive(int fd, TrialPacket& packet);

    static constexpr std::size_t maxBytes = 64u << 20;

private:
    bool take(void* out, std::size_t count);

    std::string bytes;
    std::size_t read = 0;
    bool good = true;
};

} // namespace zf_engine
