#pragma once

// Figures the benchmarks read off the running process, and the start both soaks share.

#include "forms/fakamain_controls.h"
#include "forms/form.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <sys/resource.h>
#include <unistd.h>

namespace k7::bench {

// Resident memory of this process, in megabytes.
inline double residentMegabytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    const double pages = fields.size() > 1 ? fields.at(1).toDouble() : 0;
    return pages * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// CPU time this process has used, user and system, in seconds.
inline double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// "Record Data" on, the automatic test started with a quantity of 999, and the quantity then
// unticked: without one, the test runs until Stop.
inline void startAutomaticTestUntilStop(k7::Form& form) {
    form.setChecked(k7::FakamainControls::Check1, true);  // the log keeps everything
    form.setChecked(k7::FakamainControls::CheckK71, true);
    form.click(k7::FakamainControls::CheckK71);
    form.setText(k7::FakamainControls::TextK71, QStringLiteral("999"));
    form.click(k7::FakamainControls::AutofakaK7);
    form.setChecked(k7::FakamainControls::CheckK71, false);
    form.click(k7::FakamainControls::CheckK71);
}

}  // namespace k7::bench
