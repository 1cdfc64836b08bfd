#pragma once

#include "engine/passsession.h"
#include "engine/processingservice.h"
#include "startup/module1.h"

#include <QMainWindow>

struct FolderSettings;
struct Platform;
class DataControl;
class HistoryWindow;
class OuterSizeFitter;
class QLabel;
class QLineEdit;
class QPushButton;
class StatusPanels;
class WindowList;

// The main window: the two folders, the current rule, the processing switch with its
// blinking marker, and the doors to the other windows. Its unload closes every other window.
class frmMain : public QMainWindow, public MainWindowOps {
    Q_OBJECT
public:
    static const QString StartCaption; // "処理開始": processing is off
    static const QString StopCaption; // "処理停止": processing is on

    // settings is the program's record of the two folders, which the folder settings dialog edits.
    frmMain(Platform &platform, WindowList &windows, FolderSettings &settings, QWidget *parent = nullptr);
    ~frmMain() override;

    // What start-up asks of the window.
    void Load() override;
    void Unload() override;
    void Show() override;
    void setSearchFolderDisplay(const QString &folder) override;
    void setWorkFolderDisplay(const QString &folder) override;
    void openFolderSettingsSoon() override;
    void showEveryControl() override;

    void ShowProcessingLabel();
    void HideProcessingLabel();
    // One dispatch pass over the rules and the folders the window shows.
    void ProcessFileList();
    [[nodiscard]] qint16 LastTickSecond() const { return m_processing->lastTickSecond(); }

    [[nodiscard]] DataControl *dataControl() const { return datPrimaryRS; }
    // What the window presents: processing, its switch, its minute and its programs.
    [[nodiscard]] ProcessingService &processing() const { return *m_processing; }

signals:
    // A pass has ended, or programs have, and what happened is in the history.
    void passFinished();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Every window of the program joins the window list here, in the order of loading.
    template <typename Window> Window *loadWindow(Window *window);
    void buildControls();
    void buildMenus();
    void onCommand2Clicked();
    void showSwitch(bool on);
    void showMarker(bool visible);
    void showFollowed(const PassOutcome &outcome);
    // After a pass: the window's copy of the rules as the pass took them, on the last rule.
    void showRulesAfterPass();
    void openRuleTableEditor();
    void openFolderSettings();
    void openManual();
    void openHistory();
    [[nodiscard]] HistoryWindow *showHistoryWindow();
    // A notification the operator activated: the window up, the history on the file's entry.
    void showNoticeInHistory(const QString &file);
    // The first status panel: the last pass at a glance, and what the operator should know.
    void showStatus();
    // Shows what a pass came to: its problems that are news, and the status panel.
    void presentPass(const PassOutcome &outcome);
    void showCurrentRule();
    void storeTypedValue(int column, const QString &text);
    void RestoreWindowPlacement();
    void SaveWindowPlacement();

    Platform &m_platform;
    WindowList &m_windows;
    FolderSettings &m_settings;
    OuterSizeFitter *m_outerSize = nullptr; // the placement's outer size, frame included
    ProcessingService *m_processing = nullptr;
    QString m_lastPass; // the last pass's summary, with its time
    QString m_lastFiles; // and its files, for the tool tip
    int m_programsFailed = 0; // programs that ended badly since the start
    int m_programsQueued = 0; // waiting for others to end
    int m_programsRunning = 0;
    QString m_allEndedAt; // "HH:mm" once the last running or queued program has ended
    bool m_switchedOff = false; // processing is off after having been on
    bool m_watching = false; // the search folder is watched
    bool m_unloaded = false;

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *lblLabels[2] = {};
    QLineEdit *txtFields[2] = {};
    QPushButton *Command1 = nullptr;
    QPushButton *Command2 = nullptr;
    QPushButton *Command3 = nullptr;
    DataControl *datPrimaryRS = nullptr;
    StatusPanels *sbStatusBar = nullptr;
};
