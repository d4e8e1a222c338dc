// For benchmarks that run `tavrine --batch`: the task file over the first n simulated devices,
// and the CPU time of the child processes the benchmark has run and waited for (the program's,
// as the simulators are still running).
#pragma once

#include "support/devsim_fixture.h"

#include <QFile>
#include <QString>

#include <sys/resource.h>

inline bool write_batch_task_file(const QString& path, const test_support::devsim_fixture& devsim, int devices)
{
    QFile csv(path);
    if (!csv.open(QIODevice::WriteOnly))
        return false;
    for (int i = 0; i < devices; ++i) {
        const auto& d = devsim.device(i);
        csv.write(QStringLiteral("%1,%2,%3,%4\n").arg(d.address).arg(d.port).arg(d.user, d.password).toUtf8());
    }
    return csv.flush();
}

inline double children_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
