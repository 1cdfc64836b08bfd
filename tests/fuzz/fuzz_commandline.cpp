// Splitting a command line: no crash on any bytes, and a line that parses gives words that,
// quoted back and parsed again, are the same words.
#include "platform/commandline.h"
#include "platform/filenames.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString line = FileNames::decode(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    const Result<QStringList> split = CommandLine::split(line);
    if (!split) {
        return 0;
    }
    QStringList quoted;
    for (const QString &word : split.value()) {
        quoted.append(CommandLine::quote(word));
    }
    const Result<QStringList> again = CommandLine::split(quoted.join(u' '));
    if (!again || again.value() != split.value()) {
        std::abort();
    }
    return 0;
}
