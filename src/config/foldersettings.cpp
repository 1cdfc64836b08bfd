#include "config/foldersettings.h"

#include "platform/cp932.h"
#include "platform/filesystem.h"
#include "platform/profilefile.h"

#include <tuple>

using namespace Qt::StringLiterals;

namespace {

const QString kSection = u"Center"_s;
const QString kSearchKey = u"serch"_s;
const QString kWorkKey = u"remove"_s;
const QString kSettleKey = u"settle"_s;
constexpr int kSettleDefault = 2;
const QString kSearchDefault = u"C:\\Program File\\ZEZERU\\xxxxxx.attach"_s;
const QString kWorkDefault = u"C:\\remove"_s;
// The read buffer of the profile function, in bytes: at most 127 bytes of value and a NUL.
constexpr int kBufferBytes = 128;

// Spaces only, as the read always trimmed them; tabs were already dropped by the profile read.
QString trimmedSpaces(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ') {
        ++begin;
    }
    while (end > begin && text[end - 1] == u' ') {
        --end;
    }
    return text.mid(begin, end - begin);
}

} // namespace

QString configurationFilePath(const QString &programFolder)
{
    return joinPath(programFolder, u"Fenlow.ini"_s);
}

Result<> GetInitInfo(FolderSettings &settings, ProfileFile &profile, const QString &programFolder)
{
    const QString path = configurationFilePath(programFolder);
    // Each folder in turn, as the profile function reads them: one read that fails ends it.
    const std::pair<QString FolderSettings::*, std::pair<QString, QString>> folders[] = {
        {&FolderSettings::SearchFolder, {kSearchKey, kSearchDefault}},
        {&FolderSettings::WorkFolder, {kWorkKey, kWorkDefault}},
    };
    for (const auto &[field, keyAndDefault] : folders) {
        const Result<QString> read
            = profile.getString(path, kSection, keyAndDefault.first, keyAndDefault.second, kBufferBytes);
        if (!read) {
            return Result<>::failure(read.reason());
        }
        settings.*field = trimmedSpaces(read.value());
    }
    // Keys only the file sets: the dialog and SaveInitInfo leave them as they are.
    const std::tuple<int FolderSettings::*, QString, int> numbers[] = {
        {&FolderSettings::settleSeconds, kSettleKey, kSettleDefault},
        {&FolderSettings::maxPrograms, u"maxprograms"_s, 32},
        {&FolderSettings::programTimeoutSeconds, u"programtimeout"_s, 0},
        {&FolderSettings::retries, u"retries"_s, 0},
        {&FolderSettings::retryDelaySeconds, u"retrydelay"_s, 30},
    };
    for (const auto &[field, key, fallback] : numbers) {
        const Result<QString> read = profile.getString(path, kSection, key, {}, kBufferBytes);
        if (!read) {
            return Result<>::failure(read.reason());
        }
        bool whole = false;
        const int value = read.value().trimmed().toInt(&whole);
        settings.*field = whole && value >= 0 ? value : fallback;
    }
    const Result<QString> wildcards = profile.getString(path, kSection, u"wildcards"_s, {}, kBufferBytes);
    if (!wildcards) {
        return Result<>::failure(wildcards.reason());
    }
    settings.wildcards = wildcards.value().trimmed().compare(u"posix"_s, Qt::CaseInsensitive) == 0
        ? WildcardPattern::Dialect::Posix
        : WildcardPattern::Dialect::Home;
    const Result<QString> watch = profile.getString(path, kSection, u"watch"_s, {}, kBufferBytes);
    if (!watch) {
        return Result<>::failure(watch.reason());
    }
    bool whole = false;
    settings.watch = watch.value().trimmed().toInt(&whole) > 0 && whole;
    const std::pair<QString FolderSettings::*, QString> paths[] = {
        {&FolderSettings::failedFolder, u"failed"_s},
        {&FolderSettings::metricsFile, u"metrics"_s},
    };
    for (const auto &[field, key] : paths) {
        const Result<QString> read = profile.getString(path, kSection, key, {}, kBufferBytes);
        if (!read) {
            return Result<>::failure(read.reason());
        }
        settings.*field = trimmedSpaces(read.value());
    }
    return Result<>::success();
}

Result<> SaveInitInfo(const FolderSettings &settings, ProfileFile &profile, const QString &programFolder)
{
    // A folder written as "?" in place of a character would name another folder at the next
    // start, so neither key is written unless both values keep every character.
    for (const QString &folder : {settings.SearchFolder, settings.WorkFolder}) {
        if (const Result<QByteArray> encoded = Cp932::encode(folder); !encoded) {
            return Result<>::failure(encoded.reason());
        }
    }
    const QString path = configurationFilePath(programFolder);
    for (const auto &[key, folder] :
         {std::pair{kSearchKey, settings.SearchFolder}, std::pair{kWorkKey, settings.WorkFolder}}) {
        if (const Result<> written = profile.writeString(path, kSection, key, folder); !written) {
            return written;
        }
    }
    return Result<>::success();
}

QString configurationReadFailedMessage(const QString &path, const QString &reason)
{
    return u"設定ファイル %1 を読み込めません。\n%2"_s.arg(path, reason);
}

QString configurationWriteFailedMessage(const QString &path, const QString &reason)
{
    return u"設定ファイル %1 に書き込めません。\n%2"_s.arg(path, reason);
}
