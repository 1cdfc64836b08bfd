#pragma once

#include "engine/figures.h"
#include "platform/result.h"

#include <QByteArray>
#include <QJsonObject>

// The figures as monitoring reads them: the Prometheus text format of the node exporter's
// textfile collector, and the same figures as JSON for fenlowctl status.
namespace MetricsFile {

[[nodiscard]] QByteArray text(const Figures &figures);
[[nodiscard]] QJsonObject json(const Figures &figures);
// Replaces the file at path at once (a temporary file beside it, then a rename), so that a
// collector never reads half of it.
Result<> write(const QString &path, const Figures &figures);

} // namespace MetricsFile
