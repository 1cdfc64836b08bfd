#include "engine/outcomes.h"

using namespace Qt::StringLiterals;

namespace {

struct Words {
    Outcome outcome;
    QString name;
    QString word;
};

const Words all[] = {
    {Outcome::Moved, u"moved"_s, u"移動"_s},
    {Outcome::Replaced, u"replaced"_s, u"上書き"_s},
    {Outcome::Started, u"started"_s, u"起動"_s},
    {Outcome::Waiting, u"waiting"_s, u"待機"_s},
    {Outcome::WouldMove, u"would move"_s, u"移動予定"_s},
    {Outcome::Failed, u"failed"_s, u"失敗"_s},
    {Outcome::Queued, u"queued"_s, u"起動待ち"_s},
    {Outcome::Ended, u"ended"_s, u"終了"_s},
};

const Words &wordsOf(Outcome outcome)
{
    for (const Words &words : all) {
        if (words.outcome == outcome) {
            return words;
        }
    }
    return all[std::size(all) - 1];
}

} // namespace

Outcome outcomeOf(PassEvent::Kind kind)
{
    switch (kind) {
    case PassEvent::Kind::Moved:
        return Outcome::Moved;
    case PassEvent::Kind::Replaced:
        return Outcome::Replaced;
    case PassEvent::Kind::Started:
        return Outcome::Started;
    case PassEvent::Kind::Waiting:
        return Outcome::Waiting;
    case PassEvent::Kind::WouldMove:
        return Outcome::WouldMove;
    case PassEvent::Kind::Queued:
        return Outcome::Queued;
    case PassEvent::Kind::Ended:
        return Outcome::Ended;
    }
    return Outcome::Failed;
}

QString outcomeName(Outcome outcome)
{
    return wordsOf(outcome).name;
}

std::optional<Outcome> outcomeNamed(const QString &name)
{
    for (const Words &words : all) {
        if (words.name == name) {
            return words.outcome;
        }
    }
    return std::nullopt;
}

QString outcomeWord(Outcome outcome)
{
    return wordsOf(outcome).word;
}

QString stepName(PassFailure::Step step)
{
    switch (step) {
    case PassFailure::Step::Folders:
        return u"folders"_s;
    case PassFailure::Step::Rule:
        return u"rule"_s;
    case PassFailure::Step::Move:
        return u"move"_s;
    case PassFailure::Step::Launch:
        return u"launch"_s;
    case PassFailure::Step::Store:
        return u"store"_s;
    case PassFailure::Step::Leftover:
        return u"leftover"_s;
    case PassFailure::Step::Caution:
        return u"caution"_s;
    case PassFailure::Step::Program:
        return u"program"_s;
    }
    return {};
}

QString describeEnd(const ProgramEnd &end)
{
    const QString time = u"(%1 秒)"_s.arg(end.seconds, 0, 'f', 1);
    if (end.unknown) {
        return u"失敗 終了を確認できません"_s;
    }
    if (end.timedOut) {
        return u"失敗 時間切れ %1"_s.arg(time);
    }
    if (end.signal) {
        return u"失敗 シグナル %1 %2"_s.arg(*end.signal).arg(time);
    }
    return u"%1 %2 %3"_s.arg(end.failed() ? outcomeWord(Outcome::Failed) : outcomeWord(Outcome::Ended))
        .arg(end.exitCode.value_or(-1))
        .arg(time);
}

QString firstOutputLine(const ProgramEnd &end)
{
    return QString::fromUtf8(end.output).section(u'\n', 0, 0, QString::SectionSkipEmpty);
}

QString failureWay(const ProgramEnd &end)
{
    if (end.unknown) {
        return u"unknown"_s;
    }
    if (end.timedOut) {
        return u"timeout"_s;
    }
    if (end.signal) {
        return u"signal %1"_s.arg(*end.signal);
    }
    return u"code %1"_s.arg(end.exitCode.value_or(-1));
}
