/*
 * A status bar with one stretching text panel and two permanent panels for the date and time,
 * which its own one-second timer refreshes from the injected Clock. The status text and its tool
 * tip are stored whole and elided again on every resize, so the panel shows what fits and the tool
 * tip carries the rest.
 */
#include "ui/statuspanels.h"

#include "platform/clock.h"
#include "ui/twips.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>

using namespace Qt::StringLiterals;

namespace {

QLabel *panel(const char *name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // Each panel is at least 1440 twips wide, converted to pixels.
    label->setMinimumWidth(Twips::toPixels(1440));
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setContentsMargins(2, 0, 2, 0);
    return label;
}

} // namespace

StatusPanels::StatusPanels(const Clock &clock, QWidget *parent)
    : QStatusBar(parent)
    , m_clock(clock)
{
    setObjectName(u"sbStatusBar"_s);
    setSizeGripEnabled(false);
    setFixedHeight(Twips::toPixels(270));
    m_text = u"ｽﾃｰﾀｽ"_s;
    m_status = panel("Panel1", m_text, this);
    // The status panel drops that minimum so it can shrink below it.
    m_status->setMinimumWidth(0);
    // The panel takes the width the bar has; a long text is cut to it, never widening the window.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    addWidget(m_status, 1);
    m_date = panel("Panel2", {}, this);
    m_time = panel("Panel3", {}, this);
    addPermanentWidget(m_date);
    addPermanentWidget(m_time);
    showNow();
    m_refresh.setInterval(1000);
    connect(&m_refresh, &QTimer::timeout, this, &StatusPanels::showNow);
    m_refresh.start();
}

void StatusPanels::showStatus(const QString &text, const QString &toolTip)
{
    m_text = text;
    m_toolTip = toolTip;
    showElided();
}

void StatusPanels::resizeEvent(QResizeEvent *event)
{
    QStatusBar::resizeEvent(event);
    showElided();
}

void StatusPanels::showElided()
{
    // Until the bar is laid out in a shown window there is no width to cut the text to.
    const QString shown = isVisible()
        ? m_status->fontMetrics().elidedText(m_text, Qt::ElideRight, m_status->contentsRect().width())
        : m_text;
    m_status->setText(shown);
    // If nothing was cut, the given tool tip is used. If the text was cut, the whole text is used,
    // followed by a newline and the tool tip when there is one.
    m_status->setToolTip(shown == m_text ? m_toolTip : m_toolTip.isEmpty() ? m_text : m_text + u'\n' + m_toolTip);
}

void StatusPanels::showNow()
{
    const QDateTime now = m_clock.now();
    // The system locale is taken again on each tick, and both panels use its short formats.
    const QLocale locale = QLocale::system();
    m_date->setText(locale.toString(now.date(), QLocale::ShortFormat));
    m_time->setText(locale.toString(now.time(), QLocale::ShortFormat));
}
