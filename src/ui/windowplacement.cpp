/*
 * Reads and writes the four placement numbers through a table of key names and member pointers, so
 * every entry goes through the same loop in the same order. Numbers are written in the user's
 * locale without group separators, using the fewest decimals that read back as the same float.
 * OuterSizeFitter resizes the window at once and keeps the wanted outer size pending; on a show,
 * move or resize of the visible window, once a frame is known, it subtracts that frame from the
 * pending size.
 */
#include "ui/windowplacement.h"

#include <QEvent>
#include <QWidget>

#include "platform/settingsstore.h"

#include <QLocale>

namespace {

struct Entry {
    const char *key;
    float WindowPlacement::*field;
};

constexpr Entry kEntries[] = {
    {"MainLeft", &WindowPlacement::left},
    {"MainTop", &WindowPlacement::top},
    {"MainWidth", &WindowPlacement::width},
    {"MainHeight", &WindowPlacement::height},
};

QLocale userLocale()
{
    QLocale locale; // the user's locale, unless a test has set another
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

} // namespace

QString placementText(float value)
{
    const QLocale locale = userLocale();
    // 6500 reads back equal at 0 decimals as "6500". For 1000.5, 0 decimals rounds away the half,
    // so 1 decimal ("1000.5") is the first that matches.
    for (int decimals = 0; decimals < 9; ++decimals) {
        const QString text = locale.toString(double(value), 'f', decimals);
        bool ok = false;
        if (locale.toFloat(text, &ok) == value && ok) {
            return text;
        }
    }
    return locale.toString(double(value), 'f', 9);
}

std::optional<float> placementNumber(const QString &text)
{
    bool ok = false;
    const float value = userLocale().toFloat(text.trimmed(), &ok);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

WindowPlacement readWindowPlacement(const SettingsStore &store)
{
    WindowPlacement placement;
    for (const Entry &entry : kEntries) {
        float &field = placement.*entry.field;
        // The field's default serves twice: as the fallback text when the key is absent, and as
        // the value when the stored text is not a number.
        field = placementNumber(store.read(QLatin1String(entry.key), placementText(field))).value_or(field);
    }
    return placement;
}

std::pair<bool, bool> sizeIsStored(const SettingsStore &store)
{
    // An empty fallback makes an absent key count as not stored. Width and height are judged
    // independently.
    const auto stored
        = [&store](const char *key) { return placementNumber(store.read(QLatin1String(key), QString())).has_value(); };
    return {stored("MainWidth"), stored("MainHeight")};
}

Result<> writeWindowPlacement(SettingsStore &store, const WindowPlacement &placement)
{
    for (const Entry &entry : kEntries) {
        // Stops at the first failed write; the entries written before it stay written.
        if (Result<> written = store.write(QLatin1String(entry.key), placementText(placement.*entry.field)); !written) {
            return written;
        }
    }
    return Result<>::success();
}

OuterSizeFitter::OuterSizeFitter(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    window->installEventFilter(this);
}

void OuterSizeFitter::fit(const QSize &outer)
{
    // Until the frame is known, the outer size is applied as the client size, never below the
    // least client size.
    m_window->resize(outer.expandedTo(m_leastClient));
    m_pending = outer;
    fitIfFramed();
}

void OuterSizeFitter::keepClientAtLeast(const QSize &least)
{
    // The least size only ever grows.
    m_leastClient = m_leastClient.expandedTo(least);
    m_window->resize(m_window->size().expandedTo(least));
}

bool OuterSizeFitter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
            fitIfFramed();
            break;
        default:
            break;
        }
    }
    // The event is never consumed; the window still handles it.
    return QObject::eventFilter(watched, event);
}

void OuterSizeFitter::fitIfFramed()
{
    if (!m_pending || !m_window->isVisible()) {
        return;
    }
    const QSize frame = m_window->frameGeometry().size() - m_window->size();
    // A frame with either dimension zero is taken as not framed yet, and the size stays pending.
    if (frame.isEmpty()) {
        return;
    }
    const QSize outer = *m_pending;
    // Cleared before resizing, because the resize sends a Resize event back through this filter
    // and must not shrink the window twice. For example, outer 800×600 with a 16×39 frame gives a
    // client size of 784×561.
    m_pending.reset();
    m_window->resize((outer - frame).expandedTo(m_leastClient));
}
