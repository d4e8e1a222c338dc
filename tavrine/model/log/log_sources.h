// The tags a log line of the tool carries; the log history shows a line in every view whose
// filters hold one of its tags.
#pragma once

#include <QString>
#include <QStringList>

namespace log_sources {

inline const QString vezirozo = QStringLiteral("vezirozo");  // the command language
inline const QString core = QStringLiteral("core");
inline const QString diagnostics = QStringLiteral("diagnostics");  // reserved; no line carries it
inline const QString lua = QStringLiteral("lua");
inline const QString plugins = QStringLiteral("plugins");
inline const QString sapi = QStringLiteral("sapi");
inline const QString scripting = QStringLiteral("scripting");
inline const QString tasks = QStringLiteral("tasks");

inline const QStringList core_tags{core};
inline const QStringList task_tags{tasks};

}  // namespace log_sources
