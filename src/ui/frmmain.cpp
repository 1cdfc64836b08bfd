#include "ui/frmmain.h"

#include "engine/dispatchpass.h"
#include "engine/outcomes.h"
#include "engine/rulestore.h"
#include "platform/browser.h"
#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/messageboxes.h"
#include "platform/notifications.h"
#include "platform/platform.h"
#include "platform/programfolder.h"
#include "platform/settingsstore.h"
#include "ui/datacontrol.h"
#include "ui/enterclicks.h"
#include "ui/fonts.h"
#include "ui/frmctl.h"
#include "ui/frmdbtable.h"
#include "ui/historywindow.h"
#include "ui/pictures.h"
#include "ui/statuspanels.h"
#include "ui/twips.h"
#include "ui/windowlist.h"
#include "ui/windowplacement.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// The client area below the menu bar, with the background picture at its natural size.
class PictureArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(0, 0, mainBackground());
    }
};

QLabel *transparentLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

QLabel *folderDisplay(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setBackgroundRole(QPalette::Button);
    label->setAutoFillBackground(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

const QString frmMain::StartCaption = u"処理開始"_s;
const QString frmMain::StopCaption = u"処理停止"_s;

frmMain::frmMain(Platform &platform, WindowList &windows, FolderSettings &settings, QWidget *parent)
    : QMainWindow(parent)
    , m_platform(platform)
    , m_windows(windows)
    , m_settings(settings)
    , m_processing(new ProcessingService(
          platform.programFolder.path(), joinPath(platform.programFolder.path(), RuleStore::databaseName), settings,
          {platform.files, platform.launcher, platform.clock, platform.profile, &platform.watcher}, this))
{
    setObjectName(u"frmMain"_s);
    setWindowTitle(u"Fenlow"_s);
    setWindowIcon(fenlowIcon());
    // Every text but the marker's in the window's one font, the named Japanese font at 9 points.
    setFont(japaneseFont(9));
    buildControls();
    buildMenus();
    m_outerSize = new OuterSizeFitter(this);
    // Laid out for a client area of 6930 x 4860 twips below the menu bar.
    resize(Twips::toPixels(6930), menuBar()->sizeHint().height() + Twips::toPixels(4860));
}

frmMain::~frmMain()
{
    m_platform.notifications.setActivated({});
}

void frmMain::buildControls()
{
    auto *area = new PictureArea(this);
    area->setObjectName(u"clientArea"_s);
    setCentralWidget(area);

    Label3 = Twips::place(folderDisplay(u"Label3"_s, area), u"Label3"_s, 1680, 360, 5055, 375);
    Label1 = Twips::place(transparentLabel(u"検索フォルダ"_s, area), u"Label1"_s, 360, 480, 1095, 255);
    Label4 = Twips::place(folderDisplay(u"Label4"_s, area), u"Label4"_s, 1680, 840, 5055, 375);
    Label2 = Twips::place(transparentLabel(u"作業フォルダ"_s, area), u"Label2"_s, 360, 960, 1215, 255);
    Command3 = Twips::place(new QPushButton(u"環境設定"_s, area), u"Command3"_s, 5400, 1440, 1335, 495);
    Command1 = Twips::place(new QPushButton(u"テーブル一覧"_s, area), u"Command1"_s, 5400, 2040, 1335, 495);
    Command2 = Twips::place(new QPushButton(StartCaption, area), u"Command2"_s, 5400, 2640, 1335, 495);

    Label5 = Twips::place(transparentLabel(u"処理中"_s, area), u"Label5"_s, 4080, 2760, 1095, 375);
    Label5->setAlignment(Qt::AlignCenter);
    Label5->setFont(japaneseFont(15.75, QFont::Bold));
    QPalette marker = Label5->palette();
    marker.setColor(QPalette::WindowText, marker.color(QPalette::Highlight));
    Label5->setPalette(marker);
    Label5->hide();

    lblLabels[0] = Twips::place(transparentLabel(u"検索ファイル"_s, area), u"lblLabels(0)"_s, 240, 3480, 1575, 255);
    lblLabels[1] = Twips::place(transparentLabel(u"プログラムまたはバッチファイル"_s, area), u"lblLabels(1)"_s, 2520,
                                3480, 2535, 255);
    txtFields[0] = Twips::place(new QLineEdit(area), u"txtFields(0)"_s, 120, 3720, 2175, 285);
    txtFields[1] = Twips::place(new QLineEdit(area), u"txtFields(1)"_s, 2280, 3720, 4455, 285);

    datPrimaryRS = new DataControl(m_platform.messages, DataControl::OwnErrorBox::Shown, area);
    datPrimaryRS->setGeometry(Twips::rect(120, 4080, 1200, 360));

    sbStatusBar = new StatusPanels(m_platform.clock, this);
    setStatusBar(sbStatusBar);

    // The processing service's once-a-second tick is the window's Timer1.
    m_processing->tickTimer().setObjectName(u"Timer1"_s);

    clickButtonsOnEnter(this);
    // The keyboard's order: the labels and the status bar take no focus.
    setTabOrder(Command1, Command2);
    setTabOrder(Command2, txtFields[0]);
    setTabOrder(txtFields[0], txtFields[1]);
    setTabOrder(txtFields[1], Command3);

    connect(Command2, &QPushButton::clicked, this, &frmMain::onCommand2Clicked);
    connect(Command1, &QPushButton::clicked, this, &frmMain::openRuleTableEditor);
    connect(Command3, &QPushButton::clicked, this, &frmMain::openFolderSettings);
    connect(m_processing, &ProcessingService::switched, this, &frmMain::showSwitch);
    connect(m_processing, &ProcessingService::markerChanged, this, &frmMain::showMarker);
    connect(m_processing, &ProcessingService::passFinished, this, [this](const PassOutcome &outcome) {
        showRulesAfterPass();
        presentPass(outcome);
    });
    connect(m_processing, &ProcessingService::programsFollowed, this, &frmMain::showFollowed);
    connect(m_processing, &ProcessingService::watchingChanged, this, [this](bool watching) {
        m_watching = watching;
        showStatus();
    });
    m_platform.notifications.setActivated([this](const QString &file) { showNoticeInHistory(file); });
    // A rule typed into the window reaches the table before each pass; a refusal is the pass's to tell.
    m_processing->setBeforePass([this] {
        const DataControl::OwnErrorBoxSuppressed reportedByThePass(*datPrimaryRS);
        return datPrimaryRS->Recordset().UpdateBatch();
    });
    connect(datPrimaryRS, &DataControl::MoveComplete, this, &frmMain::showCurrentRule);
    for (int column : {0, 1}) {
        connect(txtFields[column], &QLineEdit::textEdited, this,
                [this, column](const QString &text) { storeTypedValue(column, text); });
    }
}

void frmMain::buildMenus()
{
    const auto addMenu = [this](const char *name, const QString &title) {
        QMenu *menu = menuBar()->addMenu(title);
        menu->setObjectName(QLatin1String(name));
        return menu;
    };
    const auto addItem = [this](QMenu *menu, const char *name, const QString &text, void (frmMain::*handler)()) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, handler);
    };
    addItem(addMenu("mnuFile", u"ﾌｧｲﾙ(&F)"_s), "mnuFileExit", u"終了(&X)"_s, &frmMain::Unload);
    QMenu *data = addMenu("mnuData", u"ﾃﾞｰﾀ(&D)"_s);
    addItem(data, "mnuDatafrmDBTable", u"frmDBTable"_s, &frmMain::openRuleTableEditor);
    addItem(data, "mnuDataHistory", u"処理履歴(&L)"_s, &frmMain::openHistory);
    addItem(addMenu("mnuHelp", u"ﾍﾙﾌﾟ(&H)"_s), "mnyHelpDetel", u"ﾏﾆｭｱﾙ"_s, &frmMain::openManual);
}

template <typename Window> Window *frmMain::loadWindow(Window *window)
{
    m_windows.add(window);
    return window;
}

void frmMain::Load()
{
    loadWindow(this);
    datPrimaryRS->Open();
    showCurrentRule(); // also when the rules could not be opened
    RestoreWindowPlacement();
}

void frmMain::Unload()
{
    close();
}

void frmMain::Show()
{
    showNormal(); // whatever state the window was last closed in
}

void frmMain::setSearchFolderDisplay(const QString &folder)
{
    Label3->setText(folder);
    // A folder registered in the settings dialog is watched from now, not from the next pass.
    m_processing->followSettings();
}

void frmMain::setWorkFolderDisplay(const QString &folder)
{
    Label4->setText(folder);
}

void frmMain::closeEvent(QCloseEvent *event)
{
    if (!m_unloaded) {
        m_unloaded = true;
        m_processing->switchOff();
        m_windows.closeAllButFirst();
        SaveWindowPlacement();
    }
    event->accept();
}

void frmMain::ShowProcessingLabel()
{
    Label5->setVisible(true);
}

void frmMain::HideProcessingLabel()
{
    Label5->setVisible(false);
}

void frmMain::ProcessFileList()
{
    (void)m_processing->passNow(); // presented through passFinished
}

void frmMain::showRulesAfterPass()
{
    // The pass read the table; the window shows it as it now stands, on its last rule. A table
    // that cannot be read again is told by the next pass, which reads it too.
    const DataControl::OwnErrorBoxSuppressed toldByThePass(*datPrimaryRS);
    RuleStore &rules = datPrimaryRS->Recordset();
    if (rules.Refresh()) {
        (void)rules.MoveLast();
    }
}

void frmMain::presentPass(const PassOutcome &outcome)
{
    // A tick never waits on the operator: the report stays up while processing goes on.
    switch (outcome.attention) {
    case PassOutcome::Attention::None:
        break;
    case PassOutcome::Attention::Quiet:
        m_platform.messages.updateReport(describe(outcome.news));
        break;
    case PassOutcome::Attention::Raise:
        m_platform.messages.showWithoutBlocking(describe(outcome.news));
        // Seen only when someone looks: a notification too, while the window is not the one in use.
        if (!isActiveWindow()) {
            const Notice notice = noticeOf(outcome.news);
            m_platform.notifications.notify(notice.summary, notice.body, notice.file);
        }
        break;
    }
    // A history that cannot be written never stops processing: it is told once, in a box of its own
    // when the pass had nothing to show.
    if (!outcome.historyProblem.isEmpty()) {
        m_platform.messages.showWithoutBlocking(outcome.attention == PassOutcome::Attention::None
                                                    ? outcome.historyProblem
                                                    : describe(outcome.news) + u"\n"_s + outcome.historyProblem);
    }
    if (outcome.ranPass) {
        m_lastPass = outcome.summary();
        m_lastFiles = outcome.files();
    }
    m_programsFailed = outcome.programsFailed;
    const bool hadPrograms = m_programsQueued + m_programsRunning > 0;
    m_programsQueued = outcome.programsQueued;
    m_programsRunning = outcome.programsRunning;
    if (m_programsQueued + m_programsRunning > 0) {
        m_allEndedAt.clear();
    } else if (hadPrograms) {
        m_allEndedAt = m_platform.clock.now().toString(u"HH:mm"_s);
    }
    showStatus();
    emit passFinished();
}

void frmMain::showFollowed(const PassOutcome &outcome)
{
    if (!outcome.report.events.isEmpty() || !outcome.report.failures.isEmpty()
        || outcome.programsQueued != m_programsQueued || outcome.programsRunning != m_programsRunning) {
        presentPass(outcome);
    }
}

void frmMain::showStatus()
{
    QStringList parts;
    // First, where the text is never cut off.
    if (m_watching) {
        parts.append(u"監視中"_s);
    }
    if (!m_lastPass.isEmpty()) {
        parts.append(m_lastPass);
    }
    // The programs as they stand now: running, and waiting for a free place, once each.
    if (m_programsRunning > 0) {
        parts.append(u"実行中 %1 件"_s.arg(m_programsRunning));
    }
    if (m_programsQueued > 0) {
        parts.append(u"起動待ち %1 件"_s.arg(m_programsQueued));
    }
    if (!m_allEndedAt.isEmpty()) {
        parts.append(u"すべてのプログラムが終了しました (%1)"_s.arg(m_allEndedAt));
    }
    if (m_programsFailed > 0) {
        parts.append(u"失敗 %1 件"_s.arg(m_programsFailed));
    }
    if (m_switchedOff) {
        parts.append(u"停止中"_s);
    }
    sbStatusBar->showStatus(parts.isEmpty() ? u"ｽﾃｰﾀｽ"_s : parts.join(u"　"_s), m_lastFiles);
}

void frmMain::onCommand2Clicked()
{
    if (m_processing->isOn()) {
        m_processing->switchOff();
    } else {
        m_processing->switchOn();
    }
}

void frmMain::showSwitch(bool on)
{
    Command2->setText(on ? StopCaption : StartCaption);
    if (!on) {
        HideProcessingLabel();
    }
    m_switchedOff = !on;
    showStatus();
}

void frmMain::showMarker(bool visible)
{
    if (visible) {
        ShowProcessingLabel();
    } else {
        HideProcessingLabel();
    }
}

void frmMain::openRuleTableEditor()
{
    // Modeless, without an owner, and nothing kept of it: the window list closes it at the end.
    loadWindow(new frmDBTable(m_platform))->show();
}

void frmMain::openFolderSettings()
{
    loadWindow(new frmCTL(m_settings, m_platform, *this, this))->showModal();
}

void frmMain::openFolderSettingsSoon()
{
    QTimer::singleShot(0, this, &frmMain::openFolderSettings);
}

void frmMain::openHistory()
{
    (void)showHistoryWindow();
}

HistoryWindow *frmMain::showHistoryWindow()
{
    auto *history
        = loadWindow(new HistoryWindow(joinPath(m_platform.programFolder.path(), History::FileName), m_platform.clock,
                                       [this](const QList<qint64> &ids) { (void)m_processing->retry(ids); }));
    connect(this, &frmMain::passFinished, history, &HistoryWindow::refresh);
    history->show();
    return history;
}

void frmMain::showNoticeInHistory(const QString &file)
{
    if (isMinimized()) {
        showNormal();
    }
    raise();
    activateWindow();
    HistoryWindow *history = showHistoryWindow();
    if (!file.isEmpty()) {
        history->showEntriesOf(file);
    }
    history->activateWindow();
}

void frmMain::openManual()
{
    // The program folder's own copy, else the one installed with the program.
    QString path = joinPath(m_platform.programFolder.path(), u"Fenguide.htm"_s);
    if (!QFileInfo::exists(path)) {
        path = m_platform.programFolder.installedManual();
    }
    if (const Result<> opened = m_platform.browser.open(path); !opened) {
        m_platform.messages.show(u"マニュアル %1 を開けません。\n%2"_s.arg(path, opened.reason()));
    }
}

void frmMain::showCurrentRule()
{
    RuleStore &rules = datPrimaryRS->Recordset();
    const bool onRow = rules.AbsolutePosition() > 0;
    for (int column : {0, 1}) {
        txtFields[column]->setText(onRow ? rules.value(RuleStore::Column(column)).toString() : QString());
        // With no rule under the cursor there is nothing for a typed value to go into.
        txtFields[column]->setReadOnly(!onRow);
    }
}

void frmMain::storeTypedValue(int column, const QString &text)
{
    RuleStore &rules = datPrimaryRS->Recordset();
    if (rules.AbsolutePosition() > 0) {
        (void)rules.setValue(RuleStore::Column(column), text); // on a current row, it cannot fail
    }
}

void frmMain::showEveryControl()
{
    // The layout's client area below the menu bar; the remembered outer size stays where larger.
    m_outerSize->keepClientAtLeast(
        QSize(Twips::toPixels(6930), menuBar()->sizeHint().height() + Twips::toPixels(4860)));
}

void frmMain::RestoreWindowPlacement()
{
    const WindowPlacement placement = readWindowPlacement(m_platform.settings);
    move(Twips::toPixels(placement.left), Twips::toPixels(placement.top));
    m_outerSize->fit(QSize(Twips::toPixels(placement.width), Twips::toPixels(placement.height)));
    // The default size is narrower than the layout: where the operator never chose a size, the
    // window shows every control.
    const auto [widthStored, heightStored] = sizeIsStored(m_platform.settings);
    m_outerSize->keepClientAtLeast(QSize(widthStored ? 0 : Twips::toPixels(6930),
                                         heightStored ? 0 : menuBar()->sizeHint().height() + Twips::toPixels(4860)));
}

void frmMain::SaveWindowPlacement()
{
    if (isMinimized()) {
        return; // the entries of the last run that wrote them stay
    }
    const QRect outer = frameGeometry();
    // A failed write leaves the earlier entries; the program ends normally all the same.
    (void)writeWindowPlacement(m_platform.settings,
                               {float(Twips::fromPixels(outer.x())), float(Twips::fromPixels(outer.y())),
                                float(Twips::fromPixels(outer.width())), float(Twips::fromPixels(outer.height()))});
}
