#pragma once

#include "config/foldersettings.h"
#include "platform/result.h"

#include <QString>

#include <functional>

class ProfileFile;
class ProgramFolder;

// What opening a program folder means, for the window and fenlowctl alike: the folder the
// program chose, made at its first use when it is the per-user default (with an empty rule
// table), made the current directory, its rules checked for the legacy Jet format, and its
// configuration read. Every failure comes with the operator's message, naming the folder or file.
class ProgramSession {
public:
    struct Services {
        ProgramFolder &programFolder;
        ProfileFile &profile;
        // Writes an empty rule table to the path: a new program folder's AttFile.mdb.
        std::function<Result<>(const QString &path)> createEmptyRules;
    };
    enum class FirstUse {
        WithEmptyRules, // a new folder gets an empty rule table
        WithoutRules, // the caller brings the rules (importing them)
    };

    explicit ProgramSession(Services services);

    // Makes the folder at its first use, then the current directory (the rule database is opened
    // by a relative name). A new per-user folder also gets the operator's first search and work
    // folders, made in the home folder and named in Fenlow.ini, so that a pass works at once.
    Result<> open(FirstUse firstUse = FirstUse::WithEmptyRules);
    // Reads the two folders and the settle time from Fenlow.ini.
    Result<> readConfiguration();

    [[nodiscard]] QString path() const;
    [[nodiscard]] QString rulesPath() const;
    // The folder was made by this start: the operator has yet to choose the two folders.
    [[nodiscard]] bool isNew() const { return m_isNew; }
    // The two folders a new program folder names, under the operator's home.
    [[nodiscard]] static FolderSettings firstFolders(const QString &homeFolder);
    // The rule database is a legacy Jet file, which must be converted before it is used.
    [[nodiscard]] bool rulesAreJet() const;
    [[nodiscard]] FolderSettings &settings() { return m_settings; }
    [[nodiscard]] ProfileFile &profile() { return m_services.profile; }

private:
    Result<> makeFirstFolders();

    Services m_services;
    FolderSettings m_settings;
    bool m_isNew = false;
};
