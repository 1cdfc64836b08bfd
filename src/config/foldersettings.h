#pragma once

#include "platform/result.h"
#include "platform/wildcard.h"

#include <QString>

class ProfileFile;

// The two folders of the run, held exactly as read or typed, how long a file must have been
// left alone before a pass moves it, and how the started programs are held in check.
struct FolderSettings {
    QString SearchFolder;
    QString WorkFolder;
    int settleSeconds = 2;
    int maxPrograms = 32; // running at once for one Fenlow process; 0: no limit
    int programTimeoutSeconds = 0; // a program running longer is stopped; 0: never
    int retries = 0; // a program that fails is started again this many times before it counts as failed
    int retryDelaySeconds = 30; // before the first try again; doubled for each later one
    QString failedFolder{}; // where a file whose program failed for the last time goes ("failed="); none when empty
    QString metricsFile{}; // where the counters are published for monitoring ("metrics="); none when empty
    // The search folder watched while processing is on, for a pass as soon as files arrive
    // ("watch=1"); the minute's pass stays.
    bool watch = false;
    // How patterns take names: the home platform's rules, or a Unix glob's ("wildcards=posix").
    WildcardPattern::Dialect wildcards = WildcardPattern::Dialect::Home;
};

// "Fenlow.ini" in the program folder, formed afresh for every read and write.
[[nodiscard]] QString configurationFilePath(const QString &programFolder);

// Reads both folders from the configuration file, defaults where file, section or key is
// missing, then the optional settle time (key "settle", whole seconds; 2 when missing or not
// a whole number of seconds), the limit on programs running at once ("maxprograms", 32) and
// the time a program may run ("programtimeout", seconds, 0: none), alike, and how patterns match
// ("wildcards": "posix" for a Unix glob's rules, anything else the home platform's), the failed
// folder ("failed"), the metrics file ("metrics") and the watch ("watch", 1 for on). On a failure to read the file, a
// field already read keeps its new value, one not yet read keeps its old one.
Result<> GetInitInfo(FolderSettings &settings, ProfileFile &profile, const QString &programFolder);

// Writes both folders to the configuration file. Nothing is written when either folder
// holds a character that code page 932 cannot represent.
Result<> SaveInitInfo(const FolderSettings &settings, ProfileFile &profile, const QString &programFolder);

// The operator's messages for a configuration file that could not be read or written.
[[nodiscard]] QString configurationReadFailedMessage(const QString &path, const QString &reason);
[[nodiscard]] QString configurationWriteFailedMessage(const QString &path, const QString &reason);
