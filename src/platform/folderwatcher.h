#pragma once

#include "platform/result.h"

#include <QString>
#include <QStringList>

// Tells of files arriving in one folder as they arrive: made, closed after writing, or moved
// in. Only a hint of when to look: what a pass does is decided by what it finds itself.
class FolderWatcher {
public:
    struct Events {
        QStringList names; // arrivals, each once, hidden names left out
        bool overflowed = false; // events were lost: anything may have arrived
        bool ended = false; // the folder itself was removed or moved away: nothing more will come
    };
    virtual ~FolderWatcher() = default;
    // Watches folder, in place of any folder watched before; why not where it cannot be watched
    // (not there, the system's limit on watches reached, a network file system whose other
    // machines' changes this machine never hears of).
    virtual Result<> watch(const QString &folder) = 0;
    virtual void stop() = 0;
    // Readable when events wait, while a folder is watched; -1 otherwise.
    [[nodiscard]] virtual int descriptor() const = 0;
    // The events since the last call; never blocks.
    [[nodiscard]] virtual Events takeEvents() = 0;
};
