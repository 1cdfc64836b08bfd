// The records Fenlow and its keepers exchange: no crash on any bytes, every record that decodes
// encodes again to the very bytes it was read from, and the output kept of any writes stays
// within its bound and begins with what was written first.
#include "keeper/keeperrecords.h"

#include <cstdint>
#include <cstdlib>

namespace {

template <typename Decoded> void checkRoundTrip(const KeeperRecords::Record &record, const char *data, Decoded decoded)
{
    if (decoded && KeeperRecords::encode(*decoded) != std::string(data, record.size)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace KeeperRecords;
    const char *bytes = reinterpret_cast<const char *>(data);
    std::size_t at = 0;
    while (at < size) {
        const Record record = readRecord(bytes + at, size - at);
        if (record.size == 0 || record.size > size - at) {
            break;
        }
        checkRoundTrip(record, bytes + at, decodeStartRequest(record));
        checkRoundTrip(record, bytes + at, decodeStarted(record));
        checkRoundTrip(record, bytes + at, decodeNotStarted(record));
        checkRoundTrip(record, bytes + at, decodeEnded(record));
        checkRoundTrip(record, bytes + at, decodePlaced(record));
        at += record.size;
    }
    OutputKeeper kept;
    for (std::size_t i = 0; i < size; i += 7) {
        kept.add(bytes + i, std::min<std::size_t>(7, size - i));
    }
    const std::string text = kept.kept();
    const std::size_t head = std::min(size, OutputKeeper::HeadBytes);
    if (text.size() > OutputKeeper::HeadBytes + OutputKeeper::TailBytes + 64
        || text.compare(0, head, bytes, head) != 0) {
        std::abort();
    }
    return 0;
}
