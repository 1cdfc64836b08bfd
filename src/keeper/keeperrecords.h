#pragma once

// The one encoding of everything Fenlow and its keepers tell each other or leave in a folder of
// starts: the socket's messages, the keeper's "started" log and end records, and Fenlow's notes of
// the files it placed. Each record is
//
//   magic "FLK1" (4 bytes) | version (u16) | kind (u16) | body length (u32) | body
//
// every number little-endian, field by field, never a memory image of a struct. A reader refuses
// a record that is cut short, of another magic, of an unknown version or kind, or whose body does
// not hold exactly its fields, and says which; nothing is ever guessed. No Qt: the keeper is a
// small program.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KeeperRecords {

constexpr char Magic[4] = {'F', 'L', 'K', '1'};
constexpr std::uint16_t Version = 1;
constexpr std::size_t HeaderSize = 12;
constexpr std::size_t LargestBody = 256 * 1024; // a command line and its environment fit

enum class Kind : std::uint16_t {
    StartRequest = 1, // Fenlow -> keeper
    Started = 2, // keeper -> Fenlow, and a line of the "started" log
    NotStarted = 3, // keeper -> Fenlow
    Ended = 4, // keeper -> Fenlow, and an end file
    Placed = 5, // Fenlow's note of a start's file, written before it is put in the work folder
};

// Fenlow -> keeper: start a program, unless the keeper reads this past deadline (monotonic
// milliseconds), when Fenlow has given up waiting and the start is another's to make.
struct StartRequest {
    std::int64_t id = 0;
    std::int64_t deadlineMs = 0;
    std::int32_t timeoutSeconds = 0; // 0: none
    std::string workingFolder;
    std::vector<std::string> arguments;
    std::vector<std::string> environment; // "NAME=VALUE", over the inherited ones
};

struct Started {
    std::int64_t id = 0;
    std::int64_t pid = 0;
};

struct NotStarted {
    std::int64_t id = 0;
    std::int32_t error = 0; // errno
};

struct Ended {
    std::int64_t id = 0;
    std::int64_t pid = 0;
    std::int32_t exitCode = -1; // when it exited, else -1
    std::int32_t signal = 0; // when a signal ended it, else 0
    std::uint8_t timedOut = 0; // stopped for running past its time
    std::int64_t milliseconds = 0; // how long it ran
    std::int64_t endedAtMs = 0; // wall clock, since the epoch
    std::string output; // the first and last of what it wrote (see OutputKeeper)
};

struct Placed {
    std::int64_t id = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t atMs = 0; // wall clock, since the epoch
};

class Writer {
public:
    explicit Writer(Kind kind)
    {
        m_bytes.append(Magic, sizeof Magic);
        u16(Version);
        u16(std::uint16_t(kind));
        u32(0); // the body's length, set by bytes()
    }
    void u8(std::uint8_t value) { m_bytes.push_back(char(value)); }
    void u16(std::uint16_t value) { little(value, 2); }
    void u32(std::uint32_t value) { little(value, 4); }
    void u64(std::uint64_t value) { little(value, 8); }
    void i32(std::int32_t value) { u32(std::uint32_t(value)); }
    void i64(std::int64_t value) { u64(std::uint64_t(value)); }
    void text(std::string_view value)
    {
        u32(std::uint32_t(value.size()));
        m_bytes.append(value.data(), value.size());
    }
    [[nodiscard]] std::string bytes() &&
    {
        const std::uint32_t body = std::uint32_t(m_bytes.size() - HeaderSize);
        for (int i = 0; i < 4; ++i) {
            m_bytes[8 + std::size_t(i)] = char((body >> (8 * i)) & 0xff);
        }
        return std::move(m_bytes);
    }

private:
    void little(std::uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i) {
            m_bytes.push_back(char((value >> (8 * i)) & 0xff));
        }
    }
    std::string m_bytes;
};

// Why a record was refused.
enum class Refusal { None, Short, Magic, Version, Kind, Body };

// Reads one record's body field by field; any field past its end, or bytes left over, is a
// malformed body.
class BodyReader {
public:
    BodyReader(const char *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool u8(std::uint8_t &value)
    {
        std::uint64_t wide = 0;
        const bool ok = little(wide, 1);
        value = std::uint8_t(wide);
        return ok;
    }
    bool u32(std::uint32_t &value)
    {
        std::uint64_t wide = 0;
        const bool ok = little(wide, 4);
        value = std::uint32_t(wide);
        return ok;
    }
    bool u64(std::uint64_t &value) { return little(value, 8); }
    bool i32(std::int32_t &value)
    {
        std::uint32_t raw = 0;
        const bool ok = u32(raw);
        value = std::int32_t(raw);
        return ok;
    }
    bool i64(std::int64_t &value)
    {
        std::uint64_t raw = 0;
        const bool ok = u64(raw);
        value = std::int64_t(raw);
        return ok;
    }
    bool text(std::string &value)
    {
        std::uint32_t length = 0;
        if (!u32(length) || length > m_size - m_at) {
            m_ok = false;
            return false;
        }
        value.assign(m_data + m_at, length);
        m_at += length;
        return true;
    }
    [[nodiscard]] bool whole() const { return m_ok && m_at == m_size; }
    [[nodiscard]] std::size_t left() const { return m_size - m_at; }

private:
    bool little(std::uint64_t &value, int width)
    {
        if (!m_ok || m_size - m_at < std::size_t(width)) {
            m_ok = false;
            return false;
        }
        value = 0;
        for (int i = 0; i < width; ++i) {
            value |= std::uint64_t(static_cast<unsigned char>(m_data[m_at + std::size_t(i)])) << (8 * i);
        }
        m_at += std::size_t(width);
        return true;
    }
    const char *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    bool m_ok = true;
};

// One record found in a buffer: its kind and body, or why it was refused.
struct Record {
    Refusal refusal = Refusal::None;
    Kind kind = Kind::Started;
    const char *body = nullptr;
    std::size_t bodySize = 0;
    std::size_t size = 0; // header and body: where the next record begins
};

// The record at the start of data. A record of a later version is refused as such, so that a
// keeper of another build is never misread.
inline Record readRecord(const char *data, std::size_t size)
{
    Record record;
    if (size < HeaderSize) {
        record.refusal = Refusal::Short;
        return record;
    }
    if (std::memcmp(data, Magic, sizeof Magic) != 0) {
        record.refusal = Refusal::Magic;
        return record;
    }
    BodyReader header(data + sizeof Magic, HeaderSize - sizeof Magic);
    std::uint64_t version = 0;
    std::uint64_t kind = 0;
    std::uint32_t length = 0;
    std::uint32_t pair = 0;
    header.u32(pair);
    version = pair & 0xffff;
    kind = pair >> 16;
    header.u32(length);
    if (version != Version) {
        record.refusal = Refusal::Version;
        return record;
    }
    if (length > LargestBody) {
        record.refusal = Refusal::Body;
        return record;
    }
    if (size - HeaderSize < length) {
        record.refusal = Refusal::Short;
        return record;
    }
    if (kind < std::uint64_t(Kind::StartRequest) || kind > std::uint64_t(Kind::Placed)) {
        record.refusal = Refusal::Kind;
        record.size = HeaderSize + length;
        return record;
    }
    record.kind = Kind(kind);
    record.body = data + HeaderSize;
    record.bodySize = length;
    record.size = HeaderSize + length;
    return record;
}

inline std::string encode(const StartRequest &request)
{
    Writer out(Kind::StartRequest);
    out.i64(request.id);
    out.i64(request.deadlineMs);
    out.i32(request.timeoutSeconds);
    out.text(request.workingFolder);
    out.u32(std::uint32_t(request.arguments.size()));
    for (const std::string &word : request.arguments) {
        out.text(word);
    }
    out.u32(std::uint32_t(request.environment.size()));
    for (const std::string &variable : request.environment) {
        out.text(variable);
    }
    return std::move(out).bytes();
}

inline std::string encode(const Started &started)
{
    Writer out(Kind::Started);
    out.i64(started.id);
    out.i64(started.pid);
    return std::move(out).bytes();
}

inline std::string encode(const NotStarted &refused)
{
    Writer out(Kind::NotStarted);
    out.i64(refused.id);
    out.i32(refused.error);
    return std::move(out).bytes();
}

inline std::string encode(const Ended &ended)
{
    Writer out(Kind::Ended);
    out.i64(ended.id);
    out.i64(ended.pid);
    out.i32(ended.exitCode);
    out.i32(ended.signal);
    out.u8(ended.timedOut);
    out.i64(ended.milliseconds);
    out.i64(ended.endedAtMs);
    out.text(ended.output);
    return std::move(out).bytes();
}

inline std::string encode(const Placed &placed)
{
    Writer out(Kind::Placed);
    out.i64(placed.id);
    out.u64(placed.device);
    out.u64(placed.inode);
    out.i64(placed.size);
    out.i64(placed.modifiedNs);
    out.i64(placed.atMs);
    return std::move(out).bytes();
}

// Each decoder takes a record of its own kind and fails on any other, or on a body that does
// not hold exactly its fields.
inline std::optional<StartRequest> decodeStartRequest(const Record &record)
{
    if (record.refusal != Refusal::None || record.kind != Kind::StartRequest) {
        return std::nullopt;
    }
    BodyReader in(record.body, record.bodySize);
    StartRequest request;
    std::uint32_t count = 0;
    if (!in.i64(request.id) || !in.i64(request.deadlineMs) || !in.i32(request.timeoutSeconds)
        || !in.text(request.workingFolder) || !in.u32(count) || count > in.left() / 4) {
        return std::nullopt;
    }
    request.arguments.resize(count);
    for (std::string &word : request.arguments) {
        if (!in.text(word)) {
            return std::nullopt;
        }
    }
    if (!in.u32(count) || count > in.left() / 4) {
        return std::nullopt;
    }
    request.environment.resize(count);
    for (std::string &variable : request.environment) {
        if (!in.text(variable)) {
            return std::nullopt;
        }
    }
    if (!in.whole()) {
        return std::nullopt;
    }
    return request;
}

inline std::optional<Started> decodeStarted(const Record &record)
{
    if (record.refusal != Refusal::None || record.kind != Kind::Started) {
        return std::nullopt;
    }
    BodyReader in(record.body, record.bodySize);
    Started started;
    if (!in.i64(started.id) || !in.i64(started.pid) || !in.whole()) {
        return std::nullopt;
    }
    return started;
}

inline std::optional<NotStarted> decodeNotStarted(const Record &record)
{
    if (record.refusal != Refusal::None || record.kind != Kind::NotStarted) {
        return std::nullopt;
    }
    BodyReader in(record.body, record.bodySize);
    NotStarted refused;
    if (!in.i64(refused.id) || !in.i32(refused.error) || !in.whole()) {
        return std::nullopt;
    }
    return refused;
}

inline std::optional<Ended> decodeEnded(const Record &record)
{
    if (record.refusal != Refusal::None || record.kind != Kind::Ended) {
        return std::nullopt;
    }
    BodyReader in(record.body, record.bodySize);
    Ended ended;
    if (!in.i64(ended.id) || !in.i64(ended.pid) || !in.i32(ended.exitCode) || !in.i32(ended.signal)
        || !in.u8(ended.timedOut) || !in.i64(ended.milliseconds) || !in.i64(ended.endedAtMs) || !in.text(ended.output)
        || !in.whole() || ended.timedOut > 1) {
        return std::nullopt;
    }
    return ended;
}

inline std::optional<Placed> decodePlaced(const Record &record)
{
    if (record.refusal != Refusal::None || record.kind != Kind::Placed) {
        return std::nullopt;
    }
    BodyReader in(record.body, record.bodySize);
    Placed placed;
    if (!in.i64(placed.id) || !in.u64(placed.device) || !in.u64(placed.inode) || !in.i64(placed.size)
        || !in.i64(placed.modifiedNs) || !in.i64(placed.atMs) || !in.whole()) {
        return std::nullopt;
    }
    return placed;
}

// What a program wrote, kept within a bound however much it writes: the first HeadBytes and the
// last TailBytes, and how much lay between them. The operator's first line is the program's own.
class OutputKeeper {
public:
    static constexpr std::size_t HeadBytes = 1024;
    static constexpr std::size_t TailBytes = 3072;

    void add(const char *data, std::size_t size)
    {
        const std::size_t toHead = std::min(size, HeadBytes - std::min(HeadBytes, m_head.size()));
        m_head.append(data, toHead);
        data += toHead;
        size -= toHead;
        if (size == 0) {
            return;
        }
        m_tail.append(data, size);
        if (m_tail.size() > 2 * TailBytes) {
            m_cut += m_tail.size() - TailBytes;
            m_tail.erase(0, m_tail.size() - TailBytes);
        }
    }
    // The head, then a marker line when something was cut, then the tail.
    [[nodiscard]] std::string kept() const
    {
        std::size_t cut = m_cut;
        std::string tail = m_tail;
        if (tail.size() > TailBytes) {
            cut += tail.size() - TailBytes;
            tail.erase(0, tail.size() - TailBytes);
        }
        std::string text = m_head;
        if (cut > 0) {
            if (!text.empty() && text.back() != '\n') {
                text += '\n';
            }
            text += "[途中の " + std::to_string(cut) + " バイトを省略]\n";
        }
        return text + tail;
    }

private:
    std::string m_head;
    std::string m_tail;
    std::size_t m_cut = 0;
};

} // namespace KeeperRecords
