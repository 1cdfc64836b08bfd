/*
 * Builds the record navigation bar: four triangle buttons around a caption label, and a RuleStore
 * that the control owns. Each button calls a move method, and each move method goes through
 * navigate. navigate skips an empty table, emits WillMove, runs the move and passes any failure to
 * reportError. The store's own signals are relayed, and its errors also pass through reportError.
 * There, Error is always emitted, and a message box follows only when the window asked for one and
 * no OwnErrorBoxSuppressed is alive.
 */
#include "ui/datacontrol.h"

#include "platform/messageboxes.h"
#include "ui/fonts.h"
#include "ui/twips.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

// A navigation button: a triangle, with a bar for first and last.
class NavigationButton : public QToolButton {
public:
    NavigationButton(bool towardsEnd, bool toLimit, QWidget *parent)
        : QToolButton(parent)
        , m_towardsEnd(towardsEnd)
        , m_toLimit(toLimit)
    {
        // Clicking never takes keyboard focus away from the window's other widgets.
        setFocusPolicy(Qt::NoFocus);
        setAutoRaise(false);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The base class paints the button first, so the glyph is drawn over it.
        QToolButton::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isEnabled() ? palette().buttonText() : palette().mid());
        const QPointF centre = QRectF(rect()).center();
        // The triangle spans 22% of the smaller side each way. A 12×24 button gives half 2.64, so
        // the triangle is 5.28 pixels wide and tall.
        const double half = std::min(width(), height()) * 0.22;
        const double direction = m_towardsEnd ? 1 : -1;
        const QPointF tip = centre + QPointF(direction * half, 0);
        const QPointF back = centre - QPointF(direction * half, 0);
        const QPolygonF triangle{tip, back + QPointF(0, -half), back + QPointF(0, half)};
        painter.drawPolygon(triangle);
        if (m_toLimit) {
            // A 1.5-pixel bar sits at the tip: to its right for last, and to its left for first.
            painter.drawRect(QRectF(tip.x() - (m_towardsEnd ? 0 : 1.5), centre.y() - half, 1.5, 2 * half));
        }
    }

private:
    bool m_towardsEnd;
    bool m_toLimit;
};

} // namespace

DataControl::DataControl(MessageBoxes &messages, OwnErrorBox ownErrorBox, QWidget *parent, const QString &databasePath)
    : QWidget(parent)
    , m_messages(messages)
    , m_ownErrorBox(ownErrorBox)
    , m_store(databasePath)
{
    setObjectName(u"datPrimaryRS"_s);
    resize(Twips::size(1200, 360));
    setAutoFillBackground(true);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    const auto addButton = [&](const char *name, bool towardsEnd, bool toLimit, void (DataControl::*move)()) {
        auto *button = new NavigationButton(towardsEnd, toLimit, this);
        button->setObjectName(QLatin1String(name));
        // Every button is 180 twips wide and takes the bar's height.
        button->setFixedWidth(Twips::toPixels(180));
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        connect(button, &QToolButton::clicked, this, move);
        layout->addWidget(button);
    };
    addButton("btnFirst", false, true, &DataControl::moveFirst);
    addButton("btnPrevious", false, false, &DataControl::movePrevious);
    m_caption = new QLabel(u" "_s, this);
    m_caption->setObjectName(u"caption"_s);
    m_caption->setFont(japaneseFont(9));
    m_caption->setFrameShape(QFrame::Panel);
    m_caption->setFrameShadow(QFrame::Sunken);
    m_caption->setMinimumWidth(0);
    // The Ignored policy lets the layout shrink the caption below its text width. Stretch 1 gives
    // it all the space the buttons leave.
    m_caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    // Should the bar still be too narrow, the caption keeps its end, where the position
    // stands, and shows whole as a tool tip; its window widens the bar to show it whole.
    m_caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_caption, 1);
    addButton("btnNext", true, false, &DataControl::moveNext);
    addButton("btnLast", true, true, &DataControl::moveLast);

    // Store errors go through reportError, so the same box rule applies to them as to navigation
    // errors.
    connect(&m_store, &RuleStore::MoveComplete, this, &DataControl::MoveComplete);
    connect(&m_store, &RuleStore::WillChangeRecord, this, &DataControl::WillChangeRecord);
    connect(&m_store, &RuleStore::Error, this, &DataControl::reportError);
}

void DataControl::Open()
{
    m_store.Open();
}

Result<> DataControl::Refresh()
{
    return m_store.Refresh();
}

QString DataControl::Caption() const
{
    return m_caption->text();
}

void DataControl::SetCaption(const QString &caption)
{
    m_caption->setText(caption);
    m_caption->setToolTip(caption.trimmed());
}

int DataControl::widthShowingWhole(const QString &caption) const
{
    const QMargins margins = layout()->contentsMargins();
    const int buttons = 4 * Twips::toPixels(180);
    // Both frame widths, both label margins and a fixed 4 pixels. Adding the layout margins (1 +
    // 1) and the four button widths gives the bar width at which the whole text fits.
    const int frame = 2 * m_caption->frameWidth() + 2 * m_caption->margin() + 4;
    return margins.left() + margins.right() + buttons + frame + m_caption->fontMetrics().horizontalAdvance(caption);
}

void DataControl::reportError(const QString &description)
{
    emit Error(description);
    // m_suppressed counts the live guards, so nested guards keep the box off until the last one
    // ends.
    if (m_ownErrorBox == OwnErrorBox::Shown && m_suppressed == 0) {
        m_messages.show(description);
    }
}

template <typename Move> void DataControl::navigate(Move move)
{
    // On an empty table no WillMove is emitted and no error is raised.
    if (m_store.RecordCount() == 0) {
        return; // nothing to move to
    }
    emit WillMove();
    if (const Result<> moved = move(); !moved) {
        reportError(moved.reason());
    }
}

void DataControl::moveFirst()
{
    navigate([this] { return m_store.MoveFirst(); });
}

void DataControl::moveLast()
{
    navigate([this] { return m_store.MoveLast(); });
}

void DataControl::movePrevious()
{
    navigate([this] {
        // From the first row, MovePrevious lands on BOF, and MoveFirst then returns the cursor to
        // the first row. Already at BOF, only MoveFirst runs.
        if (!m_store.BOF()) {
            if (const Result<> moved = m_store.MovePrevious(); !moved) {
                return moved;
            }
        }
        // The control never stays before the first row.
        return m_store.BOF() ? m_store.MoveFirst() : Result<>::success();
    });
}

void DataControl::moveNext()
{
    navigate([this] {
        // From the last row, MoveNext reaches EOF and MoveLast brings the cursor back.
        if (!m_store.Eof()) {
            if (const Result<> moved = m_store.MoveNext(); !moved) {
                return moved;
            }
        }
        // Nor past the last; no row is added.
        return m_store.Eof() ? m_store.MoveLast() : Result<>::success();
    });
}
