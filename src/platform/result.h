#pragma once

#include <QString>

#include <optional>
#include <stdexcept>
#include <utility>

// What an operation gave: success (with its value, if it has one), or a reason the operator can
// read. A failure may be a shortage (of processes, memory, or an answer in time): the same may
// succeed later. Test it before use:
//     if (const Result<> r = files.makeCurrent(); !r) { report(r.reason()); }
template <typename T = void> class [[nodiscard]] Result {
public:
    Result(T value)
        : m_value(std::move(value))
    {
    }
    [[nodiscard]] static Result failure(QString reason) { return Result(std::nullopt, std::move(reason)); }
    [[nodiscard]] static Result shortage(QString reason)
    {
        Result result(std::nullopt, std::move(reason));
        result.m_shortage = true;
        return result;
    }

    [[nodiscard]] bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only on success: asked of a failure, it is a fault of the caller's, not a way to fail.
    [[nodiscard]] const T &value() const &
    {
        if (!m_value) {
            throw std::logic_error("Result::value() of a failure: " + m_reason.toStdString());
        }
        return *m_value;
    }
    // Of a temporary, the value itself: `for (x : f().value())` never reads a result gone.
    [[nodiscard]] T value() &&
    {
        if (!m_value) {
            throw std::logic_error("Result::value() of a failure: " + m_reason.toStdString());
        }
        return std::move(*m_value);
    }
    // Only on failure.
    [[nodiscard]] const QString &reason() const { return m_reason; }
    [[nodiscard]] bool isShortage() const { return m_shortage; }

private:
    Result(std::nullopt_t, QString reason)
        : m_reason(std::move(reason))
    {
    }
    std::optional<T> m_value;
    QString m_reason;
    bool m_shortage = false;
};

template <> class [[nodiscard]] Result<void> {
public:
    [[nodiscard]] static Result success() { return Result(true, {}); }
    [[nodiscard]] static Result failure(QString reason) { return Result(false, std::move(reason)); }

    [[nodiscard]] bool ok() const { return m_ok; }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const QString &reason() const { return m_reason; }

private:
    Result(bool ok, QString reason)
        : m_ok(ok)
        , m_reason(std::move(reason))
    {
    }
    bool m_ok;
    QString m_reason;
};

// The system's description of an errno value.
[[nodiscard]] QString systemErrorText(int error);
