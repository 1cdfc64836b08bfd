#pragma once

#include "platform/folderwatcher.h"

// The folder's events through inotify: IN_CLOSE_WRITE, IN_MOVED_TO and IN_CREATE of its
// entries, IN_Q_OVERFLOW, and the folder's own removal or move.
class InotifyWatcher final : public FolderWatcher {
public:
    InotifyWatcher() = default;
    ~InotifyWatcher() override;
    InotifyWatcher(const InotifyWatcher &) = delete;
    InotifyWatcher &operator=(const InotifyWatcher &) = delete;

    Result<> watch(const QString &folder) override;
    void stop() override;
    [[nodiscard]] int descriptor() const override { return m_descriptor; }
    [[nodiscard]] Events takeEvents() override;

private:
    int m_descriptor = -1;
};
