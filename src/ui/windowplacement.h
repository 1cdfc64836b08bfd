#pragma once

#include "platform/result.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <optional>
#include <utility>

class QWidget;
class SettingsStore;

// The main window's outer rectangle in twips, frame, title bar and menu bar included, as kept
// in the per-user settings store between runs.
struct WindowPlacement {
    float left = 1000;
    float top = 1000;
    float width = 6500;
    float height = 6500;
};

// Reads the four entries; an absent entry, or one that is not a number, gives its default.
[[nodiscard]] WindowPlacement readWindowPlacement(const SettingsStore &store);
// Whether the store holds a width, and a height, of the operator's (a number).
[[nodiscard]] std::pair<bool, bool> sizeIsStored(const SettingsStore &store);
// Writes the four entries in order; the first failure ends it.
Result<> writeWindowPlacement(SettingsStore &store, const WindowPlacement &placement);

// A number as the user's locale writes it, with as few digits as it needs and no thousands
// separators ("6500", "1000.5"), and back.
[[nodiscard]] QString placementText(float value);
[[nodiscard]] std::optional<float> placementNumber(const QString &text);

// Gives a top-level window an outer size, frame, title bar and menu bar included. The frame's
// size is known only once the window system has framed the shown window; until then the window
// gets the size as its client size, which is then made smaller by the frame.
class OuterSizeFitter : public QObject {
public:
    explicit OuterSizeFitter(QWidget *window); // watches the window's events from now on
    void fit(const QSize &outer);
    // The client area never smaller than least (nor than any least asked before), whatever outer
    // size was asked for.
    void keepClientAtLeast(const QSize &least);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitIfFramed();

    QWidget *m_window;
    std::optional<QSize> m_pending;
    QSize m_leastClient;
};
