#pragma once

#include <QString>

#include <functional>

// The desktop's notifications, for what goes wrong while nobody looks at the window.
class Notifications {
public:
    using Activated = std::function<void(const QString &key)>;
    virtual ~Notifications() = default;
    // Raises one notification. Where the desktop has no notification service nothing happens,
    // and nothing waits for one.
    virtual void notify(const QString &summary, const QString &body, const QString &key) = 0;
    // Called with a notification's key when the operator activates it.
    virtual void setActivated(Activated activated) = 0;
};
